#pragma once
// What one korvanedb-admin invocation works with: the standard streams, the
// environment, the terminal, and the options parsed from its command line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "admin/admin_commands.h"
#include "cli/io.h"
#include "wire/socket_stream.h"

namespace korvane::admin {

inline constexpr std::string_view kAdminScope = "admin";
inline constexpr std::string_view kPasswordVariable = "KORVANEDB_ADMIN_PASSWORD";
// The account that `add` logs in as to ask a running server to reload its users
// (its password is KORVANEDB_ADMIN_PASSWORD).
inline constexpr std::string_view kAdminUserVariable = "KORVANEDB_ADMIN_USER";
inline constexpr std::string_view kDefaultSocketPath = "/tmp/korvanedb.sock";

struct AdminEnvironment {
  // The value of an environment variable, none when unset.
  std::function<std::optional<std::string>(std::string_view)> getEnv;
  // Switches echo of the terminal on standard input off (false) or back on (true).
  // Absent: nothing to switch (tests).
  std::function<void(bool)> setEcho;
  // The server's local socket when --socket is not given.
  std::string defaultSocketPath{kDefaultSocketPath};
};

// The environment of this process, with echo switched through termios.
AdminEnvironment processEnvironment();

// A password held for one command; wiped when it goes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  ~Secret();
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// The parsed flags of one command: each value flag's last value, the switches and the
// positional target; defaults are applied by the dispatcher.
struct AdminOptions {
  std::string command;
  std::optional<std::string> dataDir, db, file, output, user, index, key, keysFile, element, label,
      capabilities, mapSize, port, layout, socket, serverUid, tokenFile, target;
  bool passwordStdin = false;
  bool yes = false;
  bool force = false;
};

struct AdminContext {
  cli::Io& io;
  const AdminEnvironment& env;
  AdminOptions options;
  std::optional<Secret> password;
  std::uint64_t mapSize = kDefaultMapSize;
  bool mapSizeGiven = false;
  // Who may listen on the server's local socket besides this user and root.
  wire::LocalSocketTrust socketTrust{};

  std::string dataDir() const { return options.dataDir.value_or(std::string(kDefaultDataDir)); }
  std::string dbOrDefault() const { return options.db.value_or(std::string(kDefaultDatabase)); }
  std::string socketPath() const { return options.socket.value_or(env.defaultSocketPath); }
};

}  // namespace korvane::admin
