#pragma once
// The server run of `korvanedb`: start-up in a fixed order, serving until told to
// stop, and shutdown.
//
// Start-up: the local socket path, the TLS material (both of --tls-cert and
// --tls-key, or neither; --tls-ca only with them), the map size restored from
// "map_size.lock" (unless --map-size was given), the banner, the Registry, the
// authentication mode, "map_size.lock" rewritten with the map size in use, the
// replication role, then the listener. Shutdown: the listener stops (removing its
// socket file), then the Registry closes every database — unless a connection
// thread was still working past its grace period, in which case the databases are
// left open for the process to end.
//
// Authentication: when it is not switched on by the settings, it is on exactly when
// the configured database holds users. A database that cannot be opened or whose
// users cannot be read stops the start: the server never runs open because of a
// failed check.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/net/listener.h"
#include "server/program.h"
#include "server/settings/settings.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::server {

inline constexpr std::string_view kMapSizeLockName = "map_size.lock";

struct ServerStartOptions {
  settings::ServerSettings settings;
  // The fleet file the settings came from, when one was read.
  std::optional<settings::Fleet> fleet;
  // Absent: no local socket.
  std::optional<std::string> socketPath;
  std::optional<std::string> tlsCertPath;
  std::optional<std::string> tlsKeyPath;
  // Given: TLS clients must present a certificate that chains to these CAs.
  std::optional<std::string> tlsCaPath;
  // How long a stop waits for connection threads.
  std::chrono::milliseconds connectionGrace{5000};
  // Called once the listener listens, with its TCP port.
  std::function<void(std::uint16_t port)> onListening;
  // Per-protocol connection handlers; empty ones are the listener's defaults.
  net::ConnectionHandlers handlers;
  // Clearing `running` stops the server (as SIGTERM and a shutdown request do).
  std::shared_ptr<net::ServerFlags> flags = std::make_shared<net::ServerFlags>();
};

// The socket path of a server run: none with --no-socket, else --socket, else the
// fleet instance's uds_path, else "/tmp/korvanedb.sock".
std::optional<std::string> resolveSocketPath(const cli::ParsedArgs& parsed,
                                             const settings::ServerSettings& settings);

// The map size in "map_size.lock" in `folder`: absent when the file is missing or
// unreadable; the parse error (InvalidCharacter, Overflow) when its text, trimmed of
// " \t\n\r\v\f", is not an unsigned decimal number. `text` receives the trimmed text.
std::optional<Result<std::uint64_t>> readMapSizeLock(const std::filesystem::path& folder,
                                                     std::string* text = nullptr);

// Writes the map size and a line end to "map_size.lock" in `folder`, replacing it.
Result<void> writeMapSizeLock(const std::filesystem::path& folder, std::uint64_t mapSize);

// Whether database `name` holds users: asks the store of its folder. A store that
// cannot be opened or read is an error, never "no users".
Result<bool> databaseHasUsers(storage::Registry& registry, std::string_view name);

// Start-up, serving and shutdown; returns when the server has stopped. Errors:
// IncompleteTlsConfig, the TLS material's (loadServerTls), the Registry's and the configured
// database's errors, MissingReplicationPort, MissingLeaderAddr, the replication role's
// (startReplication), and the listener's errors (runGraphServer).
Result<void> runServerStart(ServerStartOptions& options);

// The program's runner for the server (no command word).
Result<void> runServerCommand(CommandRun& run);

}  // namespace korvane::server
