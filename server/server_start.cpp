/*
 * Brings the server up, runs it and takes it down. runServerCommand lays the flags over the
 * settings, and runServerStart carries the result through the TLS check, the map size, the
 * Registry, the login decision and replication to runGraphServer. The settings are changed on the
 * way: the lock file may replace the map size, and users found in the database switch
 * authentication on, so later steps rely on earlier ones having run. On the way down the listener
 * stops first, then replication, and the Registry goes last because both were given it.
 */
#include "server/server_start.h"

#include <lmdb.h>

#include <charconv>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/file_read.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/posix.h"
#include "base/str_cat.h"
#include "cli/command.h"
#include "engine/storage/registry.h"
#include "engine/storage/store_open.h"
#include "engine/values/memory_pool.h"
#include "server/commands.h"
#include "server/document/document_connection.h"
#include "server/net/local_socket.h"
#include "server/net/tls_stream.h"
#include "server/replication/replication_start.h"
#include "server/ws/websocket_connection.h"

namespace korvane::server {
namespace {
constexpr std::string_view kLockSpaces = " \t\n\r\v\f";
// The file holds one number; anything larger is not a lock file this server wrote.
constexpr std::size_t kMaxLockFileBytes = 4096;

// A Registry that could still be in use when the process ends is parked here, so
// nothing frees it under a running connection and leak checkers still reach it.
void parkRegistry(std::unique_ptr<storage::Registry> registry) {
  static std::mutex mutex;
  // The vector itself is never deleted, so no static destructor drops the parked pointers at exit.
  static auto* parked = new std::vector<storage::Registry*>();
  std::lock_guard lock(mutex);
  parked->push_back(registry.release());
}

// The result is a view into `text`. All-blank text gives an empty view, which parseUnsignedDecimal
// then refuses as InvalidCharacter.
std::string_view trimLockText(std::string_view text) {
  std::size_t start = text.find_first_not_of(kLockSpaces);
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(kLockSpaces);
  return text.substr(start, end - start + 1);
}

// Takes digits only, over the full 64-bit range: "1048576" gives 1048576, "-1" and "1GB" give
// InvalidCharacter, and 18446744073709551616, one past the largest value, gives Overflow.
Result<std::uint64_t> parseUnsignedDecimal(std::string_view text) {
  if (text.empty()) return fail(Error::InvalidCharacter);
  std::uint64_t value = 0;
  // Looking at the characters first makes a stray one win over a range error, however many digits
  // stand before it.
  for (char c : text) {
    if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return fail(Error::Overflow);
  if (ec != std::errc() || end != text.data() + text.size()) return fail(Error::InvalidCharacter);
  return value;
}

std::string lmdbVersion() {
  int major = 0, minor = 0, patch = 0;
  ::mdb_version(&major, &minor, &patch);
  return strCat(major, ".", minor, ".", patch);
}

// Before the registry opens: the lock file's map size wins over the environment and
// the fleet file, but not over --map-size.
void restoreMapSize(settings::ServerSettings& settings) {
  std::string text;
  auto restored = readMapSizeLock(settings.resolvedDataDir, &text);
  // No readable lock file: the size from the settings stands.
  if (!restored) return;
  if (*restored) {
    settings.mapSize = **restored;
    log::info(log_scope::kMain, "Restored map size from map_size.lock: ", settings.mapSize);
  } else {
    // A bad lock file does not stop the start. The size from the settings stays in force, and
    // writeMapSizeLock later replaces the text.
    log::warn(log_scope::kMain, "invalid map_size.lock '", text,
              "': ", errorName(restored->error()), ", ignoring");
  }
}

// Once the registry is open: whether connections must authenticate (a database that
// holds users turns logins on).
Result<void> decideAuthentication(storage::Registry& registry, settings::ServerSettings& settings) {
  // With logins already on there is nothing to detect, so the database is not asked for here.
  if (settings.authEnabled) return {};
  const std::string& database = settings.database;
  auto service = registry.initDatabase(database);
  if (!service) {
    log::error(log_scope::kMain, "Auto-detect: could not open database '", database,
               "': ", errorName(service.error()), " — refusing to start without knowing its users");
    return fail(service.error());
  }
  auto hasUsers = databaseHasUsers(registry, database);
  if (!hasUsers) {
    log::error(log_scope::kMain, "Auto-detect: could not read the users of '", database,
               "': ", errorName(hasUsers.error()), " — refusing to start without knowing them");
    return fail(hasUsers.error());
  }
  if (*hasUsers) {
    settings.authEnabled = true;
    log::info(log_scope::kMain, "Existing users detected in '", database, "' — auth enabled");
  } else {
    // authEnabled stays false here, and that value reaches the connections through
    // flags->authRequired.
    log::info(log_scope::kMain, "No users found in '", database, "' — bootstrap mode active");
  }
  return {};
}

// With cleanShutdown set, the databases are closed and the Registry is freed on return. Otherwise
// ownership moves to parkRegistry and neither happens. The flag is read once, so call this only
// after stopGraphServer.
void closeRegistry(std::unique_ptr<storage::Registry> registry, const net::ServerFlags& flags) {
  if (flags.cleanShutdown.load()) {
    registry->deinit();
    return;
  }
  log::warn(log_scope::kMain,
            "shutdown: a worker was still running past its grace period -- leaking the "
            "database/registry rather than risk freeing it out from under a still-running job");
  parkRegistry(std::move(registry));
}

}  // namespace

std::optional<std::string> resolveSocketPath(const cli::ParsedArgs& parsed,
                                             const settings::ServerSettings& settings) {
  // Tested first, so --no-socket wins even when --socket is given as well.
  if (cli::hasFlag(parsed, "no-socket")) return std::nullopt;
  if (auto value = cli::flagValue(parsed, "socket")) return std::string(*value);
  if (settings.udsPath) return settings.udsPath;
  return std::string(net::kDefaultSocketPath);
}

std::optional<Result<std::uint64_t>> readMapSizeLock(const std::filesystem::path& folder,
                                                     std::string* text) {
  auto contents = readFileCapped((folder / kMapSizeLockName).native(), kMaxLockFileBytes);
  // Any failed read counts as no lock file, one caused by the size cap included.
  if (!contents) return std::nullopt;
  std::string_view trimmed = trimLockText(contents->text);
  // Filled before parsing, so a caller can quote the text even when the number is refused, as
  // restoreMapSize does in its warning.
  if (text != nullptr) *text = std::string(trimmed);
  return parseUnsignedDecimal(trimmed);
}

Result<void> writeMapSizeLock(const std::filesystem::path& folder, std::uint64_t mapSize) {
  std::filesystem::path path = folder / kMapSizeLockName;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(errorFromFileErrno(errno));
  out << mapSize << '\n';
  out.close();
  // Output is buffered, so a full disk may show only when close flushes it. The stream is
  // therefore tested again after the close.
  if (!out) return fail(Error::InputOutput);
  // The server's files are its owner's alone, whatever the umask.
  return storage::makeFilePrivate(path.string());
}

Result<bool> databaseHasUsers(storage::Registry& registry, std::string_view name) {
  auto store = registry.getStore(registry.folderFor(name));
  if (!store) return fail(store.error());
  return (*store)->hasUsers();
}

Result<void> runServerStart(ServerStartOptions& options) {
  settings::ServerSettings& settings = options.settings;

  bool hasCert = options.tlsCertPath.has_value();
  bool hasKey = options.tlsKeyPath.has_value();
  // Refuses a certificate without a key, a key without a certificate, and a CA without the pair.
  // The first test has already ruled out half a pair, so the CA test needs to look at hasCert
  // alone.
  if (hasCert != hasKey || (options.tlsCaPath && !hasCert)) {
    log::error(log_scope::kMain,
               "TLS needs both --tls-cert and --tls-key (or KORVANEDB_TLS_CERT / "
               "KORVANEDB_TLS_KEY)");
    return fail(Error::IncompleteTlsConfig);
  }
  std::shared_ptr<const tls::TlsServerContext> tls;
  if (hasCert) {
    auto loaded = net::loadServerTls(*options.tlsCertPath, *options.tlsKeyPath, options.tlsCaPath);
    // Loaded ahead of the Registry, so an unusable certificate ends the start before a database is
    // opened.
    if (!loaded) return fail(loaded.error());
    tls = std::move(*loaded);
  }

  // As long as a valid lock file exists, a new map size in the environment or the fleet file has
  // no effect; only --map-size changes it.
  if (!settings.mapSizeFromFlag) restoreMapSize(settings);
  // Refused here, before anything is opened, rather than by the first write.
  if (settings.mapSize != 0 && settings.mapSize < storage::kMinimumMapSize) {
    // With the 1 MiB minimum, 1048575 is refused while 1048576 passes. 0 passes too, as the
    // request for the default size.
    log::error(log_scope::kMain, "Map size ", settings.mapSize, " bytes is below the minimum of ",
               storage::kMinimumMapSize,
               " bytes (1 MiB); give --map-size a larger value, or 0 for the default of 1 GiB");
    return fail(Error::MapSizeTooSmall);
  }

  log::info(log_scope::kMain, "korvaneDB ", kProgramVersion, " starting...");
  log::info(log_scope::kMain, "Database Path: ", settings.resolvedDataDir);
  log::info(log_scope::kMain, "Storage Engine: LMDB ", lmdbVersion());
  log::info(log_scope::kMain, "Map Size: ", settings.mapSize);
  if (options.socketPath) log::info(log_scope::kMain, "UDS Socket: ", *options.socketPath);
  if (tls) {
    log::info(log_scope::kMain, "TLS: certificate ", *options.tlsCertPath,
              options.tlsCaPath ? "; clients must present a certificate of " + *options.tlsCaPath
                                : std::string("; client certificates not asked for"));
  }

  std::optional<std::int32_t> pageSize;
  if (settings.pageSize) pageSize = static_cast<std::int32_t>(*settings.pageSize);
  auto created = storage::Registry::init(settings.resolvedDataDir, settings.mapSize, pageSize);
  if (!created) {
    log::error(log_scope::kMain, "Registry.init failed: ", errorName(created.error()));
    return fail(created.error());
  }
  std::unique_ptr<storage::Registry> registry = std::move(*created);
  // Without this setting the Registry keeps its own default layout.
  if (settings.newLayout) {
    registry->newDatabaseLayout = static_cast<storage::StorageLayout>(*settings.newLayout);
  }
  // These fields are set before decideAuthentication, the first call here that asks the Registry
  // for a database, so that this database already comes under them.
  registry->noWal = settings.noWal;
  registry->maxOpenDatabases = settings.maxOpenDatabases;
  registry->maxDatabases = settings.maxDatabases;

  // The Registry is closed on every path from here on.
  KORVANE_TRY_VOID(decideAuthentication(*registry, settings));

  // Written only after the Registry has opened with this size, so a size it refuses does not reach
  // the file and come back at the next start. A failed write costs only the memory of the size,
  // hence a warning.
  if (auto written = writeMapSizeLock(settings.resolvedDataDir, settings.mapSize); !written) {
    log::warn(log_scope::kMain, "Could not write map_size.lock: ", errorName(written.error()));
  } else {
    log::info(log_scope::kMain, "Wrote map_size.lock: ", settings.mapSize);
  }

  // Started before the listener, so a replication error ends the start before any client is
  // served.
  auto replication = replication::startReplication(*registry, settings, options.fleet);
  if (!replication) return fail(replication.error());

  // Set before runGraphServer, so client connections find the result limit already in place.
  values::processMemoryPool().setLimit(settings.totalResultBudget);
  values::keepLittleFreeMemory();

  net::GraphServerConfig config;
  // A plain pointer: `registry` keeps ownership and must outlive the connection threads, which is
  // what closeRegistry sees to.
  config.registry = registry.get();
  config.defaultDatabase = settings.database;
  config.bindAddress = settings.bindAddress;
  config.port = settings.port;
  config.tls = std::move(tls);
  config.socketPath = options.socketPath;
  config.socketMode = settings.udsMode;
  config.connectionGrace = options.connectionGrace;
  config.connections = settings.connections;
  // Overwrites the value copied on the line above, so the connection limits and the Registry work
  // with the same number of open databases.
  config.connections.maxOpenDatabases = settings.maxOpenDatabases;
  // Holds `options` by reference, so the caller's object must live until the server has stopped.
  config.onListening = [&options](std::uint16_t port) {
    document::markDocumentServerStarted();
    if (options.onListening) options.onListening(port);
  };
  config.handlers = options.handlers;
  // Only an empty handler is filled in; one set by the caller stays.
  if (!config.handlers.jsonLines) config.handlers.jsonLines = document::serveDocumentConnection;
  if (!config.handlers.webSocket) config.handlers.webSocket = ws::serveWebSocketConnection;
  // Shared with the caller, who can stop the server through it. It must not be null, as the next
  // line writes to it.
  config.flags = options.flags;
  // Stored before the listener starts, so the first connection already meets the login decision.
  config.flags->authRequired.store(settings.authEnabled);
  // Returns when serving ends. The result is kept rather than returned at once, so the shutdown
  // steps below run after a listener error too.
  Result<void> served = net::runGraphServer(config);

  net::stopGraphServer(*config.flags);
  // The pointer is null for a standalone server, which has nothing to stop.
  if (*replication) (*replication)->stop();
  closeRegistry(std::move(registry), *config.flags);
  return served;
}

Result<void> runServerCommand(CommandRun& run) {
  ServerStartOptions options;
  options.settings = run.settings.settings;
  options.fleet = run.settings.fleet;
  options.socketPath = resolveSocketPath(run.parsed, options.settings);
  options.tlsCertPath = options.settings.tlsCertPath;
  options.tlsKeyPath = options.settings.tlsKeyPath;
  // Each TLS path is chosen separately, the flag over the setting, so a certificate from a flag
  // can join a key from the settings. runServerStart checks that the set is complete.
  if (auto cert = cli::flagValue(run.parsed, "tls-cert")) options.tlsCertPath = std::string(*cert);
  if (auto key = cli::flagValue(run.parsed, "tls-key")) options.tlsKeyPath = std::string(*key);
  options.tlsCaPath = options.settings.tlsCaPath;
  if (auto ca = cli::flagValue(run.parsed, "tls-ca")) options.tlsCaPath = std::string(*ca);
  return runServerStart(options);
}

}  // namespace korvane::server
