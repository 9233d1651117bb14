/*
 * Builds one ServerSettings by passing it from step to step, each step overwriting what an earlier
 * source set. resolveSettings drives the steps, and the file-local helpers each handle one source
 * or one group of values. The order matters: the fleet step may add a map size to the caller's
 * environment, which the map size step then reads, and the data folder is created only after the
 * flags have settled its path. Some unreadable values are passed over and leave the earlier value
 * in place, while others end resolving with an error.
 */
#include "server/settings/settings.h"

#include <cstdio>
#include <limits>
#include <system_error>

#include "base/log.h"
#include "base/log_scopes.h"
#include "base/posix.h"
#include "cli/byte_size.h"
#include "engine/query/tuning_environment.h"

namespace korvane::server::settings {
namespace {

// An absolute path, or an empty working directory, gives the path back unchanged. With "/srv" as
// working directory, ".env" becomes "/srv/.env" while "/etc/fleet" stays as it is.
std::filesystem::path underWorkingDirectory(const SettingsContext& context,
                                            const std::filesystem::path& path) {
  if (context.workingDirectory.empty() || path.is_absolute()) return path;
  return context.workingDirectory / path;
}

void writeErrLine(const SettingsContext& context, std::string_view text) {
  if (context.writeErr) {
    context.writeErr(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

// The pointer refers into the map, so it must not outlive the entry. Null means the name is
// absent; a variable set to an empty text is found and counts as a value.
const std::string* lookup(const Environment& environment, std::string_view name) {
  const auto found = environment.find(name);
  return found == environment.end() ? nullptr : &found->second;
}

void applyEnvironment(const Environment& environment, ServerSettings& settings) {
  if (const auto* value = lookup(environment, "KORVANEDB_PATH")) settings.dataDir = *value;
  if (const auto* value = lookup(environment, "KORVANEDB_NAME")) settings.database = *value;
  if (const auto* value = lookup(environment, "KORVANEDB_PORT")) {
    // A port that does not parse is ignored here; only the flag is strict.
    if (auto port = parsePortNumber(*value)) settings.port = *port;
  }
  if (const auto* value = lookup(environment, "KORVANEDB_LOG_LEVEL")) {
    settings.logLevel = parseLogMode(*value);
  }
  if (const auto* value = lookup(environment, "KORVANEDB_AUTH_ENABLED")) {
    settings.authEnabled = *value == "true";
  }
  if (const auto* value = lookup(environment, "KORVANEDB_TLS_CERT")) settings.tlsCertPath = *value;
  if (const auto* value = lookup(environment, "KORVANEDB_TLS_KEY")) settings.tlsKeyPath = *value;
  if (const auto* value = lookup(environment, "KORVANEDB_MAX_OPEN_DATABASES")) {
    if (auto cap = query::parseTuningNumber(*value, std::numeric_limits<std::uint32_t>::max())) {
      settings.maxOpenDatabases = static_cast<std::size_t>(*cap);
    } else {
      // No other source has touched the cap yet, so the field still holds the default that the
      // message prints.
      log::warn(log_scope::kMain, "invalid KORVANEDB_MAX_OPEN_DATABASES '", *value,
                "', using default ", settings.maxOpenDatabases);
    }
  }
  if (const auto* value = lookup(environment, "KORVANEDB_MAX_DATABASES")) {
    if (auto cap = query::parseTuningNumber(*value, std::numeric_limits<std::uint32_t>::max())) {
      settings.maxDatabases = static_cast<std::size_t>(*cap);
    } else {
      log::warn(log_scope::kMain, "invalid KORVANEDB_MAX_DATABASES '", *value, "', using default ",
                settings.maxDatabases);
    }
  }
  if (const auto* value = lookup(environment, "KORVANEDB_TLS_CA")) settings.tlsCaPath = *value;
}

Result<std::optional<Fleet>> applyFleet(const SettingsFlags& flags, const SettingsContext& context,
                                        Environment& processEnvironment, ServerSettings& settings) {
  // Without --config an --instance name is not looked up, so an unknown one causes no error here.
  if (!flags.config) return std::optional<Fleet>();
  auto fleet = loadFleetFile(underWorkingDirectory(context, *flags.config));
  if (!fleet) return fail(fleet.error());

  const std::string& name = settings.instanceName;
  const InstanceConfig* instance = fleet->find(name);
  if (instance == nullptr) {
    // "default" may be missing from the file and then stands for the file's defaults; any other
    // unknown name is an error.
    if (name != "default") {
      log::error(log_scope::kMain, "Instance '", name, "' not found in configuration");
      return fail(Error::InstanceNotFound);
    }
    instance = &fleet->defaults;
  } else {
    log::info(log_scope::kMain, "Loading instance configuration: ", name);
  }

  // These copies are unconditional, so the path, port, log level and authentication read from the
  // environment lose to the instance. The database name and the TLS paths are not touched.
  settings.dataDir = instance->dataDir;
  settings.bindAddress = instance->bindAddress;
  settings.port = instance->port;
  settings.logLevel = instance->logLevel;
  settings.authEnabled = instance->authEnabled;
  // try_emplace leaves an existing entry alone, so a value set for the process wins. It goes into
  // the caller's environment because readMapSize looks there, not in the merged copy.
  processEnvironment.try_emplace("KORVANEDB_MAP_SIZE", instance->mapSize);
  settings.role = instance->role;
  settings.replicationPort = instance->replicationPort;
  settings.leaderAddr = instance->leaderAddr;
  settings.onPromote = instance->onPromote;
  settings.replicationSecretFile = instance->replicationSecretFile;
  settings.udsPath = instance->udsPath;
  // The mask guards who may send shutdown frames on the socket; a mask that does not
  // read as one must not leave the socket more open than intended.
  auto mode = parseUdsMask(instance->udsMask);
  if (!mode) return fail(mode.error());
  settings.udsMode = *mode;
  // instance points into this fleet, so the move has to come after the last field is read through
  // it.
  return std::optional<Fleet>(std::move(*fleet));
}

Result<void> applyFlags(const SettingsFlags& flags, ServerSettings& settings) {
  if (flags.dataDir && flags.command != SettingsCommand::kService)
    settings.dataDir = *flags.dataDir;
  // Other commands stop here, so a --port given to them is not even parsed.
  if (flags.command != SettingsCommand::kServer) return {};
  if (flags.port) {
    auto port = parsePortNumber(*flags.port);
    if (!port) return fail(Error::InvalidPortFlag);
    settings.port = *port;
  }
  if (flags.bind) settings.bindAddress = *flags.bind;
  settings.noWal = flags.noWal;
  return {};
}

// An existing folder is fine, and so is a refusal for lack of access: opening the
// databases later reports that with the path at hand.
Result<void> prepareDataFolder(const SettingsContext& context, ServerSettings& settings) {
  const std::filesystem::path folder = underWorkingDirectory(context, settings.dataDir);
  std::error_code ec;
  const bool created = std::filesystem::create_directories(folder, ec);
  if (ec && ec != std::errc::permission_denied) return fail(errorFromFileErrno(ec.value()));
  // Only a folder made by this call has its mode set; one that already existed keeps its
  // permissions. Missing parent folders created on the way are not changed either.
  if (created) {
    // The databases inside are the server's alone, whatever the umask.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    if (ec) return fail(errorFromFileErrno(ec.value()));
  }

  std::error_code resolveError;
  // canonical needs an existing path and follows symbolic links, so it can only run after the
  // folder is created.
  const std::filesystem::path absolute = std::filesystem::canonical(folder, resolveError);
  settings.resolvedDataDir = resolveError ? settings.dataDir : absolute.string();
  return {};
}

void readMapSize(const SettingsFlags& flags, const Environment& processEnvironment,
                 ServerSettings& settings) {
  settings.mapSize = kDefaultMapSize;
  if (const auto* value = lookup(processEnvironment, "KORVANEDB_MAP_SIZE")) {
    if (auto size = cli::parseByteSize(*value)) {
      settings.mapSize = *size;
    } else {
      log::warn(log_scope::kMain, "invalid KORVANEDB_MAP_SIZE '", *value, "', using default");
    }
  }
  const auto& args = flags.rewrittenArgs;
  // Stopping one word short passes over a final "--map-size" without a value. The walk goes on to
  // the end, so among several flags the last readable size wins.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--map-size") continue;
    const std::string& value = args[++i];
    settings.mapSizeFromFlag = true;
    if (auto size = cli::parseByteSize(value)) {
      settings.mapSize = *size;
    } else {
      log::warn(log_scope::kMain, "invalid --map-size '", value, "', using default");
    }
  }
}

// A bad value must not take the server down, nor silently lift a limit: it is
// logged and the default stays.
void readConnectionSettings(const SettingsFlags& flags, const Environment& processEnvironment,
                            ServerSettings& settings) {
  net::ConnectionSettings& connections = settings.connections;
  if (const auto* value = lookup(processEnvironment, "KORVANEDB_MAX_CONNECTIONS")) {
    if (auto count = net::parseMaxConnections(*value)) {
      connections.maxConnections = *count;
    } else {
      log::warn(log_scope::kMain, "invalid KORVANEDB_MAX_CONNECTIONS '", *value,
                "', using default");
    }
  }
  if (const auto* value = lookup(processEnvironment, "KORVANEDB_FRAME_TIMEOUT_MS")) {
    if (auto timeout = net::parseTimeoutMillis(*value, false)) {
      connections.frameTimeout = *timeout;
    } else {
      log::warn(log_scope::kMain, "invalid KORVANEDB_FRAME_TIMEOUT_MS '", *value,
                "', using default");
    }
  }
  if (const auto* value = lookup(processEnvironment, "KORVANEDB_INPUT_BUDGET_BYTES")) {
    if (auto budget = query::parseTuningNumber(*value, std::numeric_limits<std::int64_t>::max())) {
      connections.inputBudget = static_cast<std::size_t>(*budget);
    } else {
      log::warn(log_scope::kMain, "invalid KORVANEDB_INPUT_BUDGET_BYTES '", *value,
                "', using default");
    }
  }
  if (const auto* value = lookup(processEnvironment, "KORVANEDB_TOTAL_RESULT_BUDGET_BYTES")) {
    if (auto budget = query::parseTuningNumber(*value, std::numeric_limits<std::int64_t>::max())) {
      settings.totalResultBudget = *budget;
    } else {
      log::warn(log_scope::kMain, "invalid KORVANEDB_TOTAL_RESULT_BUDGET_BYTES '", *value,
                "', using default");
    }
  }
  if (flags.totalResultBudget) {
    // The flag is read after the variable and so beats it. It goes through parseByteSize, the
    // variable through parseTuningNumber, so the two need not accept the same texts.
    if (auto budget = cli::parseByteSize(*flags.totalResultBudget)) {
      settings.totalResultBudget = *budget;
    } else {
      log::warn(log_scope::kMain, "invalid --total-result-budget '", *flags.totalResultBudget,
                "', using default");
    }
  }
  if (const auto* value = lookup(processEnvironment, "KORVANEDB_IDLE_TIMEOUT_MS")) {
    if (auto timeout = net::parseTimeoutMillis(*value, true)) {
      connections.idleTimeout = *timeout;
    } else {
      log::warn(log_scope::kMain, "invalid KORVANEDB_IDLE_TIMEOUT_MS '", *value,
                "', using default");
    }
  }
}

// Unlike the map size, a page size that does not read ends resolving with an error. The variable
// is consulted only when the argument words give no size.
Result<void> readPageSize(const SettingsFlags& flags, const Environment& processEnvironment,
                          ServerSettings& settings) {
  std::optional<std::string> text;
  const auto& args = flags.rewrittenArgs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--page-size") continue;
    if (i + 1 == args.size()) return fail(Error::MissingPageSizeArg);
    // A later flag replaces an earlier one before anything is parsed, so only the last text has to
    // be valid.
    text = args[++i];
  }
  if (!text) {
    const auto* value = lookup(processEnvironment, "KORVANEDB_PAGE_SIZE");
    // A plain count up to the result page limit is the number of results per page
    // (the engine reads it); only a size with a unit, or above that limit, is meant
    // for LMDB.
    if (value != nullptr && !query::isResultPageSizeText(*value)) text = *value;
  }
  if (!text) return {};
  auto bytes = cli::parseByteSize(*text);
  if (!bytes) return fail(bytes.error());
  auto pageSize = checkPageSize(*bytes);
  if (!pageSize) return fail(pageSize.error());
  settings.pageSize = *pageSize;
  return {};
}

}  // namespace

// Builds the value digit by digit in base 8: "0600" runs through 0, 6, 48 and 384, which is 0600.
// "1000" reaches 512, one above 0777, and fails with Overflow.
Result<std::uint32_t> parseUdsMask(std::string_view text) {
  if (text.empty()) return fail(Error::InvalidCharacter);
  std::uint32_t mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return fail(Error::InvalidCharacter);
    // Once above 0777 the value stays put, so a long digit string cannot wrap around the 32 bits.
    // Later characters are still checked: "10009" gives InvalidCharacter, not Overflow.
    if (mode > 0777) continue;
    mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
  }
  if (mode > 0777) return fail(Error::Overflow);
  return mode;
}

Result<std::uint32_t> checkPageSize(std::uint64_t bytes) {
  // A power of two has a single bit set, so clearing its lowest set bit leaves zero: 4096 & 4095
  // is 0, while 6000 & 5999 is 5984 and is refused. Zero would pass that test too, but the lower
  // bound stops it.
  if (bytes < 256 || bytes > 65536 || (bytes & (bytes - 1)) != 0) {
    return fail(Error::InvalidPageSize);
  }
  return static_cast<std::uint32_t>(bytes);
}

Result<ResolvedSettings> resolveSettings(const SettingsFlags& flags,
                                         Environment& processEnvironment,
                                         const SettingsContext& context) {
  ResolvedSettings resolved;
  ServerSettings& settings = resolved.settings;
  if (flags.instance) settings.instanceName = *flags.instance;

  // Names from ".env" go into this copy, so the later steps that read processEnvironment do not
  // see them.
  Environment merged = processEnvironment;
  KORVANE_TRY_VOID(fillFromEnvFile(underWorkingDirectory(context, ".env"), merged));
  applyEnvironment(merged, settings);

  auto fleet = applyFleet(flags, context, processEnvironment, settings);
  if (!fleet) return fail(fleet.error());
  resolved.fleet = std::move(*fleet);

  KORVANE_TRY_VOID(applyFlags(flags, settings));
  // Warnings logged by the steps above still came out under the level in force before this call.
  applyLogMode(settings.logLevel);
  // Needs the final dataDir, so it follows the flags. Later steps can still fail, and a folder
  // created here then stays behind.
  KORVANE_TRY_VOID(prepareDataFolder(context, settings));
  readMapSize(flags, processEnvironment, settings);
  readConnectionSettings(flags, processEnvironment, settings);
  KORVANE_TRY_VOID(readPageSize(flags, processEnvironment, settings));

  if (flags.command == SettingsCommand::kServer && flags.layout) {
    auto layout = parseLayoutFormat(*flags.layout,
                                    [&](std::string_view text) { writeErrLine(context, text); });
    if (!layout) return fail(layout.error());
    settings.newLayout = *layout;
  }
  return resolved;
}

}  // namespace korvane::server::settings
