#pragma once
// The in-process graph server: the graph server's own listener (server/net/listener.h)
// run on a thread of an embedding process, over the environment that process has
// open, so `tesk` or another `korvanedb-mcp --remote` can look into the same
// databases as its tools. One runs per process at most; `korvanedb_serve` starts it,
// `korvanedb_stop_serving` and `korvanedb_close` stop it.
//
// What it allows: it binds a loopback address only (a host outside 127.0.0.0/8 is
// refused with LoopbackOnly), and when the database it serves holds users every
// connection must log in, as on the graph server. Every local user may reach a
// loopback port, so a database without users is served only to holders of the data
// folder's access token (serveAccessToken): every connection logs in with it (user
// "token", the token as the password; server/net/login_check.h). `mcp_hello` grants the MCP write
// origin on its connections. It takes no signals from the host: only a stop ends it. With a local
// socket path it listens there too (the listener creates that file and removes it again; a path
// where a live server answers is refused).
//
// Stopping never hangs: the thread notices within 100 ms, and open connections get
// half a second to finish before the stop is reported unclean (their threads may
// then still use the databases, so the environment must stay open).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::access {

// The result codes of korvanedb_serve.
enum class ServeCode : int {
  kListening = 0,
  kRunningHere = 1,
  kInvalidArguments = 2,
  kNotStarted = 3,
  kStartTimeout = 4,
  kRunningElsewhere = 5,
};

inline constexpr std::chrono::milliseconds kServeStartWait{10000};
inline constexpr std::chrono::milliseconds kServeConnectionGrace{500};

// Starts the server for `registry` on `host`:`port` and waits until it listens, at
// most `startWait`. Every connection starts on `database`. Codes: kInvalidArguments
// (no registry, port 0), kRunningHere / kRunningElsewhere (a server already runs
// for this or another registry; nothing changes), kNotStarted (the thread could not
// start, or the server ended before it listened: a host that is no IPv4 literal or
// outside loopback, users that cannot be read, a failed bind; the serve last error
// names the cause, except for socket failures, which are only logged),
// kStartTimeout (still not listening; the server stays registered and may come up).
// `accessToken` (may be null) is asked for only while `database` has no users;
// without one local peers of a database without users have full rights, so programs
// serve through serveGuarded or pass serveAccessToken's token.
ServeCode serveEnvironment(storage::Registry* registry, std::string_view database,
                           std::string_view host, std::uint16_t port,
                           std::optional<std::string> socketPath,
                           std::chrono::milliseconds startWait = kServeStartWait,
                           std::shared_ptr<const std::string> accessToken = nullptr);

// The token a client must present while `database` has no users: the one in the
// data folder's token file (base/token_file.h, kServeTokenFile), made 0600 when
// there is none; null while the database has users (they log in as on any server).
// Errors: InvalidDatabaseName ..., those of reading the users, and of
// loadOrMakeTokenFile (TokenFileNotPrivate for a file others may read, ...).
Result<std::shared_ptr<const std::string>> serveAccessToken(storage::Registry& registry,
                                                            std::string_view database);

// serveEnvironment with serveAccessToken's token (korvanedb_serve). A token that
// cannot be had is kNotStarted, with serveLastError naming why, and nothing listens.
ServeCode serveGuarded(storage::Registry* registry, std::string_view database,
                       std::string_view host, std::uint16_t port,
                       std::optional<std::string> socketPath);

enum class StopOutcome : int {
  kNoneRunning,
  kClean,
  // The server ended with a failure, or connections were still running after the
  // grace period: their threads may still use the databases.
  kUnclean,
};

// Stops the server of `registry` (when one runs for it) and waits for its thread.
StopOutcome stopServing(storage::Registry* registry);

// Whether a server of `registry` listens.
bool serveRunning(storage::Registry* registry);

// Stops the server of a registry when it goes, so a program's server ends before
// the engine it serves closes.
class ServingScope {
 public:
  explicit ServingScope(storage::Registry* registry) : registry_(registry) {}
  ~ServingScope() { stopServing(registry_); }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

 private:
  storage::Registry* registry_;
};

// The last failure of serveEnvironment or its thread: at most 96 bytes and a NUL,
// empty when the last start did not fail by name. The buffer lives for the process.
const char* serveLastError();

}  // namespace korvane::access
