#pragma once
// How a connection's first bytes choose its protocol, and the socket as the byte
// stream a protocol handler reads and writes once they have.
//
// The first four bytes decide for the connection's whole life: "GET " is a
// WebSocket upgrade, "TESK" native frames, "GREM" is framed like TESK (and fails
// its first frame check), anything else is the JSON-line document service. The
// sniffed bytes belong to the protocol's stream: the handler is given them first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/net/byte_stream.h"

namespace korvane::server::net {

enum class ConnectionMode : std::uint8_t {
  kUndecided = 0,
  kJsonLines = 1,
  kWebSocket = 2,
  kTesk = 3,
  kGrem = 4,
};

inline constexpr std::size_t kSniffLength = 4;
// One read from a connection socket.
inline constexpr std::size_t kReceiveChunk = 64 * 1024;
// Replies leave in pieces of at most this size.
inline constexpr std::size_t kMaxSendPiece = 1024 * 1024;

// The mode chosen by the first four bytes; kUndecided while fewer have arrived.
ConnectionMode sniffConnectionMode(std::string_view firstBytes);

// A connected (blocking) socket as a protocol handler's byte stream. Reads return
// what has arrived; a plain read waits at most `readWait` when that is not zero
// (then Timeout). Waits are the socket's receive timeout (SO_RCVTIMEO), which this
// stream owns while it reads. Writes leave in pieces of at most kMaxSendPiece; a send that
// fails, times out or sends nothing is an error. Does not own the descriptor.
class SocketByteStream final : public net::ByteStream {
 public:
  explicit SocketByteStream(int fd, std::chrono::milliseconds readWait = {})
      : fd_(fd), readWait_(readWait) {}
  Result<std::size_t> read(std::span<char> buffer) override;
  Result<std::size_t> readWithin(std::span<char> buffer, std::chrono::milliseconds wait) override;
  Result<void> write(std::string_view bytes) override;
  Result<void> flush() override { return {}; }
  int fd() const { return fd_; }

 private:
  Result<std::size_t> receive(std::span<char> buffer);
  // Sets the socket's receive timeout to `wait` (0: none) unless it already is.
  Result<void> armReceiveTimeout(std::chrono::milliseconds wait);

  int fd_;
  std::chrono::milliseconds readWait_;
  // The receive timeout the socket has now; a new socket has none.
  std::chrono::milliseconds armed_{0};
};

}  // namespace korvane::server::net
