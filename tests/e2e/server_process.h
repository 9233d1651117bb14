#pragma once
// A `korvanedb` server started as a child process for one test, and a small TESK
// client to talk to it. The child is always stopped: the destructor kills a
// server that is still running.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace korvane::e2e {

class ServerProcess : public testing::ChildProcess {
 public:
  // Starts `program` with `args` in `workingDirectory` (an environment of PATH and
  // the "NAME=value" entries of `environment`), collecting its standard error.
  ServerProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& workingDirectory,
                const std::vector<std::string>& environment = {});

  // The TCP port from the listening line; 0 when the process ended (or the time ran
  // out) before it listened.
  std::uint16_t waitListening(std::chrono::milliseconds timeout = testing::kHangGuard);
  // Waits for a line containing `fragment`; false when the time ran out first.
  bool waitForLine(std::string_view fragment,
                   std::chrono::milliseconds timeout = testing::kHangGuard) {
    return waitForOutput(fragment, timeout);
  }
  std::string err() const { return output(); }
};

struct TeskReply {
  std::uint8_t type = 0;
  std::string payload;
};

inline constexpr std::uint8_t kQuery = 0;
inline constexpr std::uint8_t kShutdown = 4;
inline constexpr std::uint8_t kResult = 5;
inline constexpr std::uint8_t kEnd = 6;
inline constexpr std::uint8_t kPagePause = 7;
inline constexpr std::uint8_t kError = 9;
inline constexpr std::uint8_t kAuth = 10;

// One TESK connection. Receives time out at the suite's hang guard, so a silent server
// fails the test instead of hanging it.
class TeskClient {
 public:
  static std::optional<TeskClient> connectTcp(std::uint16_t port);
  static std::optional<TeskClient> connectLocal(const std::string& path);
  TeskClient(TeskClient&& other) noexcept;
  TeskClient& operator=(TeskClient&&) = delete;
  ~TeskClient();

  static std::string frame(std::uint8_t type, std::string_view payload, std::string_view name = {});
  bool sendRaw(std::string_view bytes);
  bool send(std::uint8_t type, std::string_view payload, std::string_view name = {}) {
    return sendRaw(frame(type, payload, name));
  }
  // The next frame; nullopt when the server closed the connection (or it failed).
  std::optional<TeskReply> read();
  // Sends a query and reads its frames up to and including end or page_pause; stops
  // early when the connection closes.
  std::vector<TeskReply> query(std::string_view script, std::string_view database = {});
  // Whether the server has closed the connection (reads end of stream).
  bool closedByServer();
  // SASL PLAIN with an empty authorization identity.
  std::vector<TeskReply> authenticate(std::string_view user, std::string_view password);

 private:
  explicit TeskClient(int fd) : fd_(fd) {}
  bool readExactly(char* into, std::size_t count);
  int fd_ = -1;
};

// Result payload readers: a BinaryValue long (tag 3) and text (tag 5).
std::optional<std::int64_t> longValue(const TeskReply& reply);
std::optional<std::string> textValue(const TeskReply& reply);
// The error name of an error frame.
std::optional<std::string> errorValue(const TeskReply& reply);

}  // namespace korvane::e2e
