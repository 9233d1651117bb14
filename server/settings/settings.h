#pragma once
// The settings of one run of the server program, resolved once before anything is
// opened. Each source replaces what the earlier ones set:
//
//   1. built-in defaults;
//   2. ".env" in the working directory, which only adds names the process
//      environment lacks, into a private copy;
//   3. that copy: KORVANEDB_PATH, KORVANEDB_NAME, KORVANEDB_PORT,
//      KORVANEDB_LOG_LEVEL, KORVANEDB_AUTH_ENABLED, KORVANEDB_TLS_CERT,
//      KORVANEDB_TLS_KEY, KORVANEDB_TLS_CA, KORVANEDB_MAX_OPEN_DATABASES and
//      KORVANEDB_MAX_DATABASES;
//   4. the selected fleet instance when --config names a fleet file;
//   5. the flags.
//
// The map size and page size come from the process environment only
// (KORVANEDB_MAP_SIZE, KORVANEDB_PAGE_SIZE; ".env" never reaches them) and then
// from "--map-size" and "--page-size" in the rewritten argument list. A fleet
// instance's map_size only fills a KORVANEDB_MAP_SIZE the process lacks.
//
// The connection limits come from the process environment only as well:
// KORVANEDB_MAX_CONNECTIONS (open connections, default 4096),
// KORVANEDB_FRAME_TIMEOUT_MS (the deadline for a connection's first message and for
// each frame once begun, default 10000) and KORVANEDB_IDLE_TIMEOUT_MS (how long an
// authenticated connection may stay silent, default 3600000, 0 for ever) and
// KORVANEDB_INPUT_BUDGET_BYTES (what all connections together may hold of requests
// not yet complete, default 536870912, 0 for no budget). A value that does not read
// is logged and the default kept.
//
// So does KORVANEDB_TOTAL_RESULT_BUDGET_BYTES, from the process environment only: the
// memory all running queries share (default values::kDefaultTotalQueryBytes, 0 for no
// limit), beside each query's own KORVANEDB_RESULT_BUDGET_BYTES. The server's
// "--total-result-budget" (a byte size, as "--map-size" reads) beats it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/layout_format.h"
#include "engine/values/memory_pool.h"
#include "server/net/listener_limits.h"
#include "server/settings/env_file.h"
#include "server/settings/fleet_file.h"
#include "server/settings/settings_log.h"

namespace korvane::server::settings {

inline constexpr std::uint64_t kDefaultMapSize = std::uint64_t{2} << 30;
// Databases open at once (each holds four descriptors); idle ones beyond are closed.
inline constexpr std::size_t kDefaultMaxOpenDatabases = 64;
// Databases the data folder may hold; creating one more is refused.
inline constexpr std::size_t kDefaultMaxDatabases = 1024;

// Storage layout numbers, as the storage engine counts them.
inline constexpr std::uint8_t kLayoutA = 1;
inline constexpr std::uint8_t kLayoutB = 2;

// The usage error (exit status 2, no command named in the hint) that a caller
// prints when resolving fails with InvalidPortFlag.
inline constexpr std::string_view kPortUsageMessage = "--port must be an integer from 0 to 65535";

struct ServerSettings {
  std::string dataDir = "./data/korvanedb";
  std::string database = "local";
  std::string bindAddress = "127.0.0.1";
  std::uint16_t port = 8080;
  LogMode logLevel = LogMode::kInfo;
  bool authEnabled = false;
  std::optional<std::string> tlsCertPath;
  std::optional<std::string> tlsKeyPath;
  std::optional<std::string> tlsCaPath;
  std::string instanceName = "default";
  std::string role = "standalone";
  std::uint16_t replicationPort = 0;
  std::optional<std::string> leaderAddr;
  std::optional<std::string> onPromote;
  std::optional<std::string> replicationSecretFile;
  std::optional<std::string> udsPath;
  // Permission bits of the local socket file; the fleet instance's uds_mask.
  std::uint32_t udsMode = 0600;
  std::uint64_t mapSize = kDefaultMapSize;
  std::optional<std::uint32_t> pageSize;  // none: the storage engine's default
  std::optional<std::uint8_t> newLayout;  // kLayoutA or kLayoutB; none: the Registry's default
  bool noWal = false;
  net::ConnectionSettings connections;
  // The cap on open databases; 0: no cap.
  std::size_t maxOpenDatabases = kDefaultMaxOpenDatabases;
  // The cap on databases in the data folder; 0: no cap.
  std::size_t maxDatabases = kDefaultMaxDatabases;
  // The bytes of values all running queries may hold together; 0: no limit.
  std::uint64_t totalResultBudget = values::kDefaultTotalQueryBytes;

  // The data folder made absolute once it exists (the configured text when that
  // fails); start-up keeps "map_size.lock" there. dataDir stays as configured.
  std::string resolvedDataDir;
  // Whether any "--map-size" with a value was given (it then beats "map_size.lock").
  bool mapSizeFromFlag = false;
};

// Which command the flags belong to: --data-dir applies to every command but
// `service`; --port, --bind, --layout and --no-wal only to the server itself.
enum class SettingsCommand { kServer, kService, kOther };

// The flags as the program's command line parsed them; an absent flag is nullopt.
struct SettingsFlags {
  SettingsCommand command = SettingsCommand::kServer;
  std::optional<std::string> config;
  std::optional<std::string> instance;
  std::optional<std::string> dataDir;
  std::optional<std::string> port;  // unparsed; see kPortUsageMessage
  std::optional<std::string> bind;
  std::optional<std::string> layout;
  bool noWal = false;
  // Unparsed; beats KORVANEDB_TOTAL_RESULT_BUDGET_BYTES.
  std::optional<std::string> totalResultBudget;
  // The rewritten argument words (program path, command word, arguments), where
  // every "--map-size" and "--page-size" is followed by its value as a word.
  std::vector<std::string> rewrittenArgs;
};

struct SettingsContext {
  // Where ".env", a relative --config and a relative data folder are found; empty
  // means the process's working directory.
  std::filesystem::path workingDirectory;
  // Receives the plain (not logged) lines of the layout parser, each with its line
  // end. Empty: standard error.
  std::function<void(std::string_view)> writeErr;
};

struct ResolvedSettings {
  ServerSettings settings;
  std::optional<Fleet> fleet;  // the loaded fleet file, kept for the standby
};

// Resolves the settings in the order above, then sets the process-wide log level
// (logging the level lines), creates the data folder and reads the map size, page
// size and layout. `processEnvironment` is the program's copy of the environment;
// a fleet instance's map_size is added to it as KORVANEDB_MAP_SIZE when missing.
//
// Fails with the error of ".env" (FileTooBig, or a read error), of the fleet file,
// InstanceNotFound, the data folder's creation error, MissingPageSizeArg,
// the instance's uds_mask error (parseUdsMask), InvalidPageSize or
// parseByteSize's error for the page size, UnknownLayoutFormat,
// or InvalidPortFlag for a --port that is not a number (a usage error).
Result<ResolvedSettings> resolveSettings(const SettingsFlags& flags,
                                         Environment& processEnvironment,
                                         const SettingsContext& context = {});

using cli::parseLayoutFormat;

// A socket mask such as "0600": octal digits only, at most 0777. Empty or another
// character: InvalidCharacter; above 0777: Overflow.
Result<std::uint32_t> parseUdsMask(std::string_view text);

// A page size must be a power of two from 256 to 65536 (LMDB's rule), else
// InvalidPageSize.
Result<std::uint32_t> checkPageSize(std::uint64_t bytes);

}  // namespace korvane::server::settings
