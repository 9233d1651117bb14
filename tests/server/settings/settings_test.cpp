/*
 * Checks how the final server settings are put together from built-in values, a ".env" file, the
 * process environment, a fleet instance and command-line flags, where in general a later source
 * beats an earlier one. A test fills the fixture's env and flags, calls resolve or resolveOk, and
 * looks at the settings, the captured log, the plain error text and the folders created. The
 * fixture's state carries over between calls within a test, and resolving can itself add a map
 * size to env, so steps that must not affect each other clear or reassign it. Some tests call the
 * small parsers for page size, log level and socket mask directly.
 */
#include "server/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::server::settings {
namespace {

namespace fs = std::filesystem;

// Held in 64 bits so that products such as 8 * kGiB, which is 8589934592, do not wrap at 32 bits.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// GoogleTest builds a new fixture for each test, so every test starts with its own folder, an
// empty environment and unset flags.
class SettingsTest : public ::testing::Test {
 protected:
  korvane::testing::TempDir dir;
  // The expected lines in the tests, such as "[warn] (main): ...", are written in this bracket
  // style.
  korvane::testing::LogCapture logs{log::Style::kBracket, log::Level::kInfo};
  // Plays the part of the process environment. It is passed to resolveSettings as it is, and a
  // fleet's map size is written back into it.
  settings::Environment env;
  // Its initial command is one that reads --port and --bind; tests about other commands change it.
  settings::SettingsFlags flags;
  // Collects what is written through writeErr, apart from the log. It grows with each call, so a
  // test clears it before comparing the whole text again.
  std::string plainErr;

  // Builds a new context on each call but reuses env and flags as the test left them. The working
  // directory is the temporary folder, which keeps relative data folders, ".env" and fleet files
  // away from the real current directory.
  Result<settings::ResolvedSettings> resolve() {
    settings::SettingsContext context;
    context.workingDirectory = dir.path();
    context.writeErr = [this](std::string_view text) { plainErr.append(text); };
    return settings::resolveSettings(flags, env, context);
  }

  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // here and default settings are returned. The test then goes on without dereferencing an empty
  // result.
  settings::ServerSettings resolveOk() {
    auto resolved = resolve();
    EXPECT_TRUE(resolved) << errorName(resolved.error());
    return resolved ? resolved->settings : settings::ServerSettings{};
  }

  // Binary mode writes "\r\n" and byte counts exactly as given. An existing file of that name is
  // replaced, and the stream closes on return, so the next resolve sees the full text.
  void writeFile(const std::string& name, const std::string& text) {
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
  }

  // The first word stands for the program name, as in argv. The list is rebuilt on each call, so
  // options from an earlier call do not linger.
  void useArgs(std::vector<std::string> words) {
    flags.rewrittenArgs = {"korvanedb"};
    flags.rewrittenArgs.insert(flags.rewrittenArgs.end(), words.begin(), words.end());
  }
};

TEST_F(SettingsTest, DefaultsWithNothingConfigured) {
  auto resolved = resolve();
  ASSERT_TRUE(resolved) << errorName(resolved.error());
  const settings::ServerSettings& s = resolved->settings;
  EXPECT_EQ(s.dataDir, "./data/korvanedb");
  // The missing parent "data" is created as well, below the context's working directory.
  EXPECT_TRUE(fs::is_directory(dir / "data/korvanedb"));
  // dataDir keeps the text as configured, while resolvedDataDir is the absolute path. The expected
  // value goes through canonical too, because the temporary folder may itself be reached through a
  // symbolic link.
  EXPECT_EQ(s.resolvedDataDir, fs::canonical(dir / "data/korvanedb").string());
  EXPECT_EQ(s.database, "local");
  EXPECT_EQ(s.bindAddress, "127.0.0.1");
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.mapSize, 2 * kGiB);
  EXPECT_FALSE(s.mapSizeFromFlag);
  EXPECT_FALSE(s.pageSize);
  EXPECT_FALSE(s.newLayout);
  EXPECT_EQ(s.logLevel, settings::LogMode::kInfo);
  EXPECT_FALSE(s.authEnabled);
  EXPECT_FALSE(s.tlsCertPath);
  EXPECT_EQ(s.instanceName, "default");
  EXPECT_EQ(s.role, "standalone");
  EXPECT_EQ(s.replicationPort, 0);
  // With no fleet file there is no socket path at all; the built-in "/tmp/korvanedb.sock" comes in
  // only with a fleet configuration.
  EXPECT_FALSE(s.udsPath);
  EXPECT_FALSE(s.leaderAddr);
  EXPECT_FALSE(resolved->fleet);
  // Compares the full list, so any extra line, such as a stray warning, fails the test.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[info] (main): log level: .INFO",
                                                    "[info] (main): set log level: .info"}));
  // Resolving without a fleet adds nothing to the caller's environment.
  EXPECT_TRUE(env.empty());
}

TEST_F(SettingsTest, EnvironmentVariablesApply) {
  env = {{"KORVANEDB_PATH", "store"},          {"KORVANEDB_NAME", "graphs"},
         {"KORVANEDB_PORT", "9100"},           {"KORVANEDB_AUTH_ENABLED", "true"},
         {"KORVANEDB_TLS_CERT", "/etc/c.pem"}, {"KORVANEDB_TLS_KEY", "/etc/k.pem"}};
  const settings::ServerSettings s = resolveOk();
  EXPECT_EQ(s.dataDir, "store");
  // A relative path from the environment is created under the working directory, like the default
  // one.
  EXPECT_TRUE(fs::is_directory(dir / "store"));
  EXPECT_EQ(s.database, "graphs");
  EXPECT_EQ(s.port, 9100);
  EXPECT_TRUE(s.authEnabled);
  EXPECT_EQ(s.tlsCertPath, "/etc/c.pem");
  EXPECT_EQ(s.tlsKeyPath, "/etc/k.pem");
}

// For a name given twice the first line wins. Blanks and a trailing '\r' are trimmed from names
// and values, while lines without '=' or with an empty name are skipped without an error.
TEST_F(SettingsTest, EnvFileOnlyFillsWhatTheProcessLacks) {
  writeFile(".env",
            "# local overrides\n"
            "KORVANEDB_PORT=9000\n"
            "  KORVANEDB_NAME = from_file # not a comment \r\n"
            "KORVANEDB_NAME=second_line_loses\n"
            "KORVANEDB_PATH=\"quoted\"\n"
            "no equals sign here\n"
            "=empty name\n"
            "KORVANEDB_MAP_SIZE=8G\n"
            "KORVANEDB_PAGE_SIZE=1000\n"
            "korvanedb_auth_enabled=true\n");
  // Only the port is set by the process, so 9000 from the file loses while the name and path from
  // the file are taken.
  env = {{"KORVANEDB_PORT", "9100"}};
  const settings::Environment before = env;
  const settings::ServerSettings s = resolveOk();
  EXPECT_EQ(s.port, 9100);  // the process wins over ".env"
  EXPECT_EQ(s.database, "from_file # not a comment");
  // Quotes stay part of a ".env" value, unlike in a fleet file, where a surrounding pair is
  // removed.
  EXPECT_EQ(s.dataDir, "\"quoted\"");
  // Map and page size come from the process environment only.
  EXPECT_EQ(s.mapSize, 2 * kGiB);
  EXPECT_FALSE(s.pageSize);
  // Names are case-sensitive here, as the environment is.
  EXPECT_FALSE(s.authEnabled);
  // ".env" fills a private copy; the program's environment is untouched.
  EXPECT_EQ(env, before);
}

// A missing ".env" is fine, as the other tests show, but one that is too large or is a folder ends
// the resolve with an error. The '#' filler makes the file a single comment, so only its size is
// tested.
TEST_F(SettingsTest, EnvFileFailures) {
  writeFile(".env", std::string(settings::kEnvFileMaxBytes, '#'));
  EXPECT_TRUE(resolve());
  writeFile(".env", std::string(settings::kEnvFileMaxBytes + 1, '#'));
  EXPECT_EQ(resolve().error(), Error::FileTooBig);
  // The file has to go first, because a folder of the same name cannot be created beside it.
  fs::remove(dir / ".env");
  fs::create_directory(dir / ".env");
  EXPECT_EQ(resolve().error(), Error::IsDir);
}

TEST_F(SettingsTest, ANewDataFolderIsTheServersAlone) {
  // Clears the process-wide mask so that the mode the code asks for is the mode that appears.
  // Under a mask of 077 even a request for 0777 would end as 0700 and the test would pass for the
  // wrong reason. The old mask is put back before the first assertion, which may leave the test
  // early.
  const mode_t old = ::umask(0);
  auto resolved = resolve();
  ::umask(old);
  ASSERT_TRUE(resolved) << errorName(resolved.error());
  EXPECT_EQ(fs::status(dir / "data/korvanedb").permissions(), fs::perms::owner_all);
}

// Three outcomes: a number is taken as it is, 0 is a valid value and not a missing one, and
// unreadable text falls back to the default with a warning.
TEST_F(SettingsTest, OpenDatabaseCap) {
  EXPECT_EQ(resolveOk().maxOpenDatabases, settings::kDefaultMaxOpenDatabases);
  env = {{"KORVANEDB_MAX_OPEN_DATABASES", "10"}};
  EXPECT_EQ(resolveOk().maxOpenDatabases, 10u);
  env = {{"KORVANEDB_MAX_OPEN_DATABASES", "0"}};
  EXPECT_EQ(resolveOk().maxOpenDatabases, 0u);  // no cap
  logs.clear();
  env = {{"KORVANEDB_MAX_OPEN_DATABASES", "many"}};
  EXPECT_EQ(resolveOk().maxOpenDatabases, settings::kDefaultMaxOpenDatabases);
  EXPECT_TRUE(
      logs.contains("[warn] (main): invalid KORVANEDB_MAX_OPEN_DATABASES 'many', using "
                    "default 64"));
}

// Units are binary and their case does not matter, so "8gb" is 8 * 2^30. A blank between number
// and unit makes the value unreadable, and the built-in 2 GiB is used.
TEST_F(SettingsTest, ProcessMapSizeCountsAndBadOnesWarn) {
  env = {{"KORVANEDB_MAP_SIZE", "8gb"}};
  EXPECT_EQ(resolveOk().mapSize, 8 * kGiB);

  logs.clear();
  env = {{"KORVANEDB_MAP_SIZE", "8 GB"}};
  EXPECT_EQ(resolveOk().mapSize, 2 * kGiB);
  EXPECT_TRUE(logs.contains("[warn] (main): invalid KORVANEDB_MAP_SIZE '8 GB', using default"));
}

// Each limit is read and falls back on its own. Zero is accepted for the idle timeout but refused
// for the connection count and the frame timeout.
TEST_F(SettingsTest, ConnectionLimitsComeFromTheProcessEnvironment) {
  settings::ServerSettings defaults = resolveOk();
  EXPECT_EQ(defaults.connections.maxConnections, 4096u);
  EXPECT_EQ(defaults.connections.frameTimeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(defaults.connections.idleTimeout, std::chrono::milliseconds(3600000));

  env = {{"KORVANEDB_MAX_CONNECTIONS", "64"},
         {"KORVANEDB_FRAME_TIMEOUT_MS", "2500"},
         {"KORVANEDB_IDLE_TIMEOUT_MS", "0"}};
  settings::ServerSettings set = resolveOk();
  EXPECT_EQ(set.connections.maxConnections, 64u);
  EXPECT_EQ(set.connections.frameTimeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(set.connections.idleTimeout, std::chrono::milliseconds(0));

  // A value that does not read keeps the default; none lifts a limit.
  env = {{"KORVANEDB_MAX_CONNECTIONS", "0"},
         {"KORVANEDB_FRAME_TIMEOUT_MS", "0"},
         {"KORVANEDB_IDLE_TIMEOUT_MS", "soon"}};
  // Zero is refused for the first two variables and "soon" is not a number for the third, so all
  // three keep the built-in values and each gets a warning with its own name.
  settings::ServerSettings bad = resolveOk();
  EXPECT_EQ(bad.connections.maxConnections, 4096u);
  EXPECT_EQ(bad.connections.frameTimeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(bad.connections.idleTimeout, std::chrono::milliseconds(3600000));
  EXPECT_TRUE(logs.contains("[warn] (main): invalid KORVANEDB_MAX_CONNECTIONS '0', using default"));
  EXPECT_TRUE(
      logs.contains("[warn] (main): invalid KORVANEDB_FRAME_TIMEOUT_MS '0', using default"));
  EXPECT_TRUE(
      logs.contains("[warn] (main): invalid KORVANEDB_IDLE_TIMEOUT_MS 'soon', using default"));

  // ".env" does not reach them.
  env.clear();
  // The environment is empty at this point, so a limit of 5 could only have come from the file.
  writeFile(".env", "KORVANEDB_MAX_CONNECTIONS=5\n");
  EXPECT_EQ(resolveOk().connections.maxConnections, 4096u);
}

// The memory all running queries share: the process environment sets it (0 lifts
// it), a value that does not read keeps the default, and ".env" does not reach it.
TEST_F(SettingsTest, TheSharedQueryBudgetComesFromTheProcessEnvironment) {
  EXPECT_EQ(resolveOk().totalResultBudget, kGiB);
  env = {{"KORVANEDB_TOTAL_RESULT_BUDGET_BYTES", "268435456"}};
  // 268435456 is 256 * 1048576, the same as 256 << 20.
  EXPECT_EQ(resolveOk().totalResultBudget, 256u << 20);
  env = {{"KORVANEDB_TOTAL_RESULT_BUDGET_BYTES", "0"}};
  EXPECT_EQ(resolveOk().totalResultBudget, 0u);
  env = {{"KORVANEDB_TOTAL_RESULT_BUDGET_BYTES", "lots"}};
  EXPECT_EQ(resolveOk().totalResultBudget, kGiB);
  EXPECT_TRUE(logs.contains(
      "[warn] (main): invalid KORVANEDB_TOTAL_RESULT_BUDGET_BYTES 'lots', using default"));
  env.clear();
  writeFile(".env", "KORVANEDB_TOTAL_RESULT_BUDGET_BYTES=5\n");
  EXPECT_EQ(resolveOk().totalResultBudget, kGiB);
}

// The server's flag beats the environment; a value that does not read keeps the
// budget as it was, with a warning.
TEST_F(SettingsTest, TheSharedQueryBudgetFlag) {
  env = {{"KORVANEDB_TOTAL_RESULT_BUDGET_BYTES", "268435456"}};
  flags.totalResultBudget = "512M";
  // Unit suffixes work in the flag: "512M" is 512 << 20, and it replaces the 256 MiB from the
  // environment.
  EXPECT_EQ(resolveOk().totalResultBudget, 512u << 20);
  flags.totalResultBudget = "0";
  EXPECT_EQ(resolveOk().totalResultBudget, 0u);
  flags.totalResultBudget = "plenty";
  // The unreadable flag leaves the 256 MiB that the environment had set, not the built-in 1 GiB.
  EXPECT_EQ(resolveOk().totalResultBudget, 256u << 20);
  EXPECT_TRUE(
      logs.contains("[warn] (main): invalid --total-result-budget 'plenty', using default"));
}

TEST_F(SettingsTest, MapSizeFlags) {
  env = {{"KORVANEDB_MAP_SIZE", "4G"}};
  useArgs({"--map-size", "1TB"});
  settings::ServerSettings s = resolveOk();
  // "TB" is not an accepted unit here, so the flag is passed over and the 4G from the environment
  // holds.
  EXPECT_EQ(s.mapSize, 4 * kGiB);  // the earlier value stays
  // Set because the flag was given with a value, even though that value could not be used.
  EXPECT_TRUE(s.mapSizeFromFlag);
  EXPECT_TRUE(logs.contains("[warn] (main): invalid --map-size '1TB', using default"));

  // Repeated flags are taken in turn and the last readable one wins: 3G, then 512M, then "junk",
  // which changes nothing.
  useArgs({"--map-size", "3G", "--port", "1", "--map-size", "512M", "--map-size", "junk"});
  s = resolveOk();
  EXPECT_EQ(s.mapSize, 512u << 20);

  // A trailing "--map-size" has no value and is not counted.
  useArgs({"--map-size"});
  s = resolveOk();
  EXPECT_EQ(s.mapSize, 4 * kGiB);
  // With no value after it the flag counts as absent, and the environment's 4G applies again.
  EXPECT_FALSE(s.mapSizeFromFlag);
}

// A value from --page-size comes before the environment variable. Unlike a bad map size, a bad
// page size is an error and stops the resolve.
TEST_F(SettingsTest, PageSize) {
  struct Case {
    std::vector<std::string> args;
    const char* envValue;
    // Two layers: the Result tells failure from success, and within success an empty optional
    // means that no page size was asked for.
    Result<std::optional<std::uint32_t>> expected;
  };
  // The last flag decides: "1000" followed by "8K" gives 8192, so the earlier bad value is not
  // checked by itself. A trailing --page-size without a value fails even after a good one. In the
  // environment "65536" is a plain count and leaves the size unset, while "64kb" names the same
  // number with a unit and sets it.
  const Case cases[] = {
      {{"--page-size", "64K"}, nullptr, std::optional<std::uint32_t>(65536)},
      {{"--page-size", "256"}, nullptr, std::optional<std::uint32_t>(256)},
      {{"--page-size", "4k"}, nullptr, std::optional<std::uint32_t>(4096)},
      {{"--page-size", "1000"}, nullptr, fail(Error::InvalidPageSize)},
      {{"--page-size", "128K"}, nullptr, fail(Error::InvalidPageSize)},
      {{"--page-size", "128"}, nullptr, fail(Error::InvalidPageSize)},
      {{"--page-size", "0"}, nullptr, fail(Error::InvalidPageSize)},
      {{"--page-size", "abc"}, nullptr, fail(Error::InvalidNumber)},
      {{"--page-size", "4 K"}, nullptr, fail(Error::InvalidSuffix)},
      {{"--page-size", "99999999999999999999"}, nullptr, fail(Error::Overflow)},
      {{"--page-size"}, nullptr, fail(Error::MissingPageSizeArg)},
      {{"--page-size", "8K", "--page-size"}, nullptr, fail(Error::MissingPageSizeArg)},
      {{"--page-size", "1000", "--page-size", "8K"}, nullptr, std::optional<std::uint32_t>(8192)},
      {{}, "16K", std::optional<std::uint32_t>(16384)},
      {{}, "64kb", std::optional<std::uint32_t>(65536)},
      // A plain count up to 65536 is a result page size: never an LMDB page size.
      {{}, "300", std::optional<std::uint32_t>()},
      {{}, "256", std::optional<std::uint32_t>()},
      {{}, "65536", std::optional<std::uint32_t>()},
      {{}, " 1_000 ", std::optional<std::uint32_t>()},
      // Above it, or with a unit, it is LMDB's and must pass LMDB's rule.
      {{}, "131072", fail(Error::InvalidPageSize)},
      {{}, "1000K", fail(Error::InvalidPageSize)},
      {{"--page-size", "512"}, "300", std::optional<std::uint32_t>(512)},
      {{}, nullptr, std::optional<std::uint32_t>()},
  };
  for (const auto& c : cases) {
    useArgs(c.args);
    env.clear();
    // A null envValue leaves the variable out altogether, which is not the same as setting it to
    // an empty string.
    if (c.envValue) env["KORVANEDB_PAGE_SIZE"] = c.envValue;
    auto resolved = resolve();
    std::string label;
    for (const auto& word : c.args) label += word + " ";
    label += c.envValue ? c.envValue : "(no env)";
    if (c.expected) {
      ASSERT_TRUE(resolved) << label << ": " << errorName(resolved.error());
      // Here *c.expected is still an optional, so an unset page size is compared as unset and
      // needs no branch of its own.
      EXPECT_EQ(resolved->settings.pageSize, *c.expected) << label;
    } else {
      ASSERT_FALSE(resolved) << label;
      EXPECT_EQ(resolved.error(), c.expected.error()) << label;
    }
  }
}

// Valid sizes are the powers of two from 256 to 65536. In the bad list 384 lies in the range but
// is no power of two, and 131072 is a power of two but above the range.
TEST_F(SettingsTest, CheckPageSizeBounds) {
  for (std::uint64_t good : {256u, 512u, 1024u, 4096u, 32768u, 65536u}) {
    EXPECT_EQ(settings::checkPageSize(good), static_cast<std::uint32_t>(good));
  }
  for (std::uint64_t bad : {0ull, 1ull, 2ull, 255ull, 257ull, 384ull, 131072ull, 1ull << 40}) {
    EXPECT_EQ(settings::checkPageSize(bad), fail(Error::InvalidPageSize)) << bad;
  }
}

// The whole word must match, in any case. Whatever is not "debug" or "trace" becomes info,
// including "warn", "err", the empty word and "TRACE " with its trailing blank.
TEST_F(SettingsTest, LogLevelWords) {
  struct Case {
    const char* word;
    settings::LogMode mode;
  };
  const Case cases[] = {{"debug", settings::LogMode::kDebug}, {"DeBuG", settings::LogMode::kDebug},
                        {"trace", settings::LogMode::kTrace}, {"TRACE", settings::LogMode::kTrace},
                        {"info", settings::LogMode::kInfo},   {"warn", settings::LogMode::kInfo},
                        {"err", settings::LogMode::kInfo},    {"TRACE ", settings::LogMode::kInfo},
                        {"debugs", settings::LogMode::kInfo}, {"", settings::LogMode::kInfo}};
  for (const auto& c : cases) {
    EXPECT_EQ(settings::parseLogMode(c.word), c.mode) << "'" << c.word << "'";
  }
}

// Trace is kept as its own mode in the first line but runs the logger at debug level, hence
// ".TRACE" followed by ".debug". The closing "Debug is set." is itself a debug message, so it
// appears only once the level has been switched.
TEST_F(SettingsTest, LogLevelLinesAndSwitch) {
  struct Case {
    const char* value;
    std::vector<std::string> lines;
    log::Level level;
  };
  const Case cases[] = {
      {"debug",
       {"[info] (main): log level: .DEBUG", "[info] (main): set log level: .debug",
        "[debug] (main): Debug is set."},
       log::Level::kDebug},
      {"Trace",
       {"[info] (main): log level: .TRACE", "[info] (main): set log level: .debug",
        "[debug] (main): Debug is set."},
       log::Level::kDebug},
      {"warn",
       {"[info] (main): log level: .INFO", "[info] (main): set log level: .info"},
       log::Level::kInfo},
  };
  for (const auto& c : cases) {
    // Resolving changes the level of the logger, which outlives the call. Without this reset a
    // debug case would leave its level in force for the next one.
    log::setLevel(log::Level::kInfo);
    logs.clear();
    env = {{"KORVANEDB_LOG_LEVEL", c.value}};
    resolveOk();
    EXPECT_EQ(logs.lines(), c.lines) << c.value;
    EXPECT_EQ(log::level(), c.level) << c.value;
  }
}

// The value is compared as it stands, without trimming or folding case, so " true" and "TRUE" both
// leave authentication off.
TEST_F(SettingsTest, AuthNeedsExactTrue) {
  for (const char* value : {"TRUE", "True", "1", "yes", " true"}) {
    env = {{"KORVANEDB_AUTH_ENABLED", value}};
    EXPECT_FALSE(resolveOk().authEnabled) << value;
  }
}

// The two sources treat a bad port differently: the environment's is passed over and 8080 stays,
// while the flag's stops the resolve with InvalidPortFlag. The flag is not trimmed, so " 80" is
// refused, and "0" is a valid port.
TEST_F(SettingsTest, PortFromEnvironmentAndFlag) {
  env = {{"KORVANEDB_PORT", "not-a-port"}};
  EXPECT_EQ(resolveOk().port, 8080);  // ignored silently
  env = {{"KORVANEDB_PORT", "70000"}};
  EXPECT_EQ(resolveOk().port, 8080);

  env.clear();
  flags.port = "0";
  EXPECT_EQ(resolveOk().port, 0);
  for (const char* bad : {"", "65536", "80x", "-1", " 80"}) {
    flags.port = bad;
    EXPECT_EQ(resolve().error(), Error::InvalidPortFlag) << bad;
  }
  // Only the server itself reads --port and --bind.
  flags.command = settings::SettingsCommand::kOther;
  // flags.port still holds " 80", the last bad value from the loop. The resolve below succeeds,
  // which shows that the port flag is not even parsed for this command.
  flags.bind = "0.0.0.0";
  const settings::ServerSettings s = resolveOk();
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.bindAddress, "127.0.0.1");
}

// The flag stays set for both calls; only the command changes. For kService it is passed over and
// the path comes from the environment.
TEST_F(SettingsTest, DataDirFlagExceptForService) {
  env = {{"KORVANEDB_PATH", "from_env"}};
  flags.dataDir = "from_flag";
  flags.command = settings::SettingsCommand::kOther;
  EXPECT_EQ(resolveOk().dataDir, "from_flag");
  flags.command = settings::SettingsCommand::kService;
  EXPECT_EQ(resolveOk().dataDir, "from_env");
  EXPECT_TRUE(fs::is_directory(dir / "from_env"));
}

TEST_F(SettingsTest, DataFolderProblems) {
  // The same name serves two failures: first the data folder itself is a file, then its parent is.
  writeFile("occupied", "a file, not a folder");
  flags.dataDir = "occupied";
  // Only the fact of failure is checked here; the exact error is pinned down for the path below
  // the file.
  EXPECT_FALSE(resolve());
  flags.dataDir = "occupied/below";
  EXPECT_EQ(resolve().error(), Error::NotDir);

  // An absolute path is used as it is and not joined to the working directory, and its missing
  // parent is created too.
  const fs::path absolute = dir / "abs" / "nested";
  flags.dataDir = absolute.string();
  const settings::ServerSettings s = resolveOk();
  EXPECT_TRUE(fs::is_directory(absolute));
  EXPECT_EQ(s.dataDir, absolute.string());
}

// The east instance takes map_size and log_level from the defaults section, while west replaces
// both, the first with text that cannot be read as a size. Neither names a database, and west has
// no uds_path.
constexpr const char* kFleet =
    "defaults:\n"
    "  map_size: 4GB\n"
    "  log_level: debug\n"
    "instances:\n"
    "  east:\n"
    "    port: 7001\n"
    "    bind_address: 10.1.1.1\n"
    "    data_dir: east_data\n"
    "    role: leader\n"
    "    replication_port: 7101\n"
    "    uds_path: /run/east.sock\n"
    "    auth_enabled: true\n"
    "  west:\n"
    "    role: follower\n"
    "    leader_addr: 10.1.1.1:7101\n"
    "    on_promote: touch promoted\n"
    "    map_size: junk\n"
    "    log_level: info\n";

// The first half sets an instance against the environment for port and data folder and the
// instance wins; the second half adds flags for port, address and data folder, and they win over
// the instance.
TEST_F(SettingsTest, FleetInstanceBeatsEnvironmentAndFlagsBeatInstance) {
  writeFile("fleet.yaml", kFleet);
  writeFile(".env", "KORVANEDB_NAME=envdb\n");
  env = {{"KORVANEDB_PORT", "9100"}, {"KORVANEDB_PATH", "env_data"}};
  flags.config = "fleet.yaml";
  flags.instance = "east";
  auto resolved = resolve();
  ASSERT_TRUE(resolved) << errorName(resolved.error());
  // A copy, because s is assigned again from the second resolve further down.
  settings::ServerSettings s = resolved->settings;
  EXPECT_EQ(s.instanceName, "east");
  EXPECT_EQ(s.port, 7001);
  EXPECT_EQ(s.bindAddress, "10.1.1.1");
  EXPECT_EQ(s.dataDir, "east_data");
  EXPECT_TRUE(fs::is_directory(dir / "east_data"));
  // The data folder is created only after the sources have been combined, so the path that lost
  // leaves no empty folder behind.
  EXPECT_FALSE(fs::exists(dir / "env_data"));
  EXPECT_EQ(s.database, "envdb");  // the fleet has no database key
  EXPECT_TRUE(s.authEnabled);
  EXPECT_EQ(s.logLevel, settings::LogMode::kDebug);  // from the defaults section
  EXPECT_EQ(s.role, "leader");
  EXPECT_EQ(s.replicationPort, 7101);
  EXPECT_EQ(s.udsPath, "/run/east.sock");
  EXPECT_EQ(s.mapSize, 4 * kGiB);
  // The instance's map size travels through the environment variable: it is written into the
  // caller's map as text and read from there like any other value.
  EXPECT_EQ(env.at("KORVANEDB_MAP_SIZE"), "4GB");
  ASSERT_TRUE(resolved->fleet);
  EXPECT_EQ(resolved->fleet->instances.size(), 2u);
  EXPECT_TRUE(logs.contains("[info] (main): Loading instance configuration: east"));

  // A new map also drops the KORVANEDB_MAP_SIZE entry left by the first resolve.
  env = {{"KORVANEDB_PORT", "9100"}};
  flags.port = "7555";
  flags.bind = "127.0.0.2";
  flags.dataDir = "flag_data";
  s = resolveOk();
  EXPECT_EQ(s.port, 7555);
  EXPECT_EQ(s.bindAddress, "127.0.0.2");
  EXPECT_EQ(s.dataDir, "flag_data");
}

// For the map size the usual order is reversed: a value the process already has beats the
// instance, and it is not overwritten.
TEST_F(SettingsTest, FleetMapSizeOnlyFillsAnAbsentVariable) {
  writeFile("fleet.yaml", kFleet);
  flags.config = "fleet.yaml";
  flags.instance = "east";
  env = {{"KORVANEDB_MAP_SIZE", "1G"}};
  EXPECT_EQ(resolveOk().mapSize, 1 * kGiB);
  EXPECT_EQ(env.at("KORVANEDB_MAP_SIZE"), "1G");

  // ".env" does not count as the process having the variable.
  env.clear();
  writeFile(".env", "KORVANEDB_MAP_SIZE=1G\n");
  // 4 GiB is the value east inherits from the defaults section; the 1G in ".env" is not consulted
  // for the map size.
  EXPECT_EQ(resolveOk().mapSize, 4 * kGiB);

  // A bad instance map size is a warning like any other.
  env.clear();
  logs.clear();
  // The previous resolve stored "4GB" in env. Had that not been cleared above, it would count as
  // set by the process and hide west's "junk".
  flags.instance = "west";
  const settings::ServerSettings s = resolveOk();
  // This is the built-in size, not the 4GB of the defaults section, because "junk" had already
  // replaced that when the instance was read.
  EXPECT_EQ(s.mapSize, 2 * kGiB);
  EXPECT_TRUE(logs.contains("[warn] (main): invalid KORVANEDB_MAP_SIZE 'junk', using default"));
  EXPECT_EQ(s.role, "follower");
  EXPECT_EQ(s.leaderAddr, "10.1.1.1:7101");
  EXPECT_EQ(s.onPromote, "touch promoted");
  EXPECT_EQ(s.logLevel, settings::LogMode::kInfo);
  // Once a fleet instance is chosen, the built-in socket path applies even though the file does
  // not mention one.
  EXPECT_EQ(s.udsPath, "/tmp/korvanedb.sock");
}

TEST_F(SettingsTest, FleetInstanceSelection) {
  writeFile("fleet.yaml", kFleet);
  flags.config = "fleet.yaml";

  flags.instance = "north";
  // A name that is not in the file is an error and does not fall back to the defaults section.
  EXPECT_EQ(resolve().error(), Error::InstanceNotFound);
  EXPECT_TRUE(logs.contains("[err] (main): Instance 'north' not found in configuration"));
  EXPECT_FALSE(fs::exists(dir / "data"));  // nothing is created before the failure

  // "default" falls back to the defaults section.
  logs.clear();
  flags.instance.reset();
  // With no instance flag the name is "default". The file has no such header, yet this one name is
  // allowed to be missing, and the values of the defaults section are used without a loading
  // message.
  const settings::ServerSettings s = resolveOk();
  EXPECT_EQ(s.instanceName, "default");
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.mapSize, 4 * kGiB);
  EXPECT_EQ(s.logLevel, settings::LogMode::kDebug);
  EXPECT_EQ(s.role, "standalone");
  EXPECT_FALSE(logs.contains("Loading instance configuration"));

  flags.config = "absent.yaml";
  // A fleet file that was asked for by name must exist, unlike the optional ".env".
  EXPECT_EQ(resolve().error(), Error::FileNotFound);
  writeFile("bad.yaml", "instances:\n  a:\n    port: 80 # web\n");
  flags.config = "bad.yaml";
  flags.instance = "a";
  // The parser's own error comes through unchanged: "80 # web" is not a number, since '#' after a
  // value does not begin a comment.
  EXPECT_EQ(resolve().error(), Error::InvalidCharacter);
}

// Masks are read as octal text and must not exceed 0777. A missing mask gives 0600, both without a
// fleet file and with an instance that does not set one.
TEST_F(SettingsTest, SocketMaskFromTheFleet) {
  EXPECT_EQ(resolveOk().udsMode, 0600u);
  flags.config = "fleet.yaml";
  flags.instance = "a";
  writeFile("fleet.yaml", "instances:\n  a:\n    uds_mask: \"0660\"\n");
  EXPECT_EQ(resolveOk().udsMode, 0660u);
  writeFile("fleet.yaml", "instances:\n  a:\n    port: 1\n");
  EXPECT_EQ(resolveOk().udsMode, 0600u);
  // A mask that does not read as one fails rather than opening the socket wider.
  writeFile("fleet.yaml", "instances:\n  a:\n    uds_mask: rw-------\n");
  EXPECT_EQ(resolve().error(), Error::InvalidCharacter);

  // Leading zeros do not count towards the limit, so "00000640" passes while "01000" is one above
  // 0777 and overflows. The digit 8 in "0680" is not octal, and blanks are not trimmed.
  const std::pair<const char*, Result<std::uint32_t>> cases[] = {
      {"0", 0u},
      {"600", 0600u},
      {"0777", 0777u},
      {"00000640", 0640u},
      {"", fail(Error::InvalidCharacter)},
      {"0680", fail(Error::InvalidCharacter)},
      {" 0600", fail(Error::InvalidCharacter)},
      {"01000", fail(Error::Overflow)},
      {"77777777777777777777777", fail(Error::Overflow)},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(settings::parseUdsMask(text), expected) << text;
}

// Follows CRLF text through the whole resolve. A '\r' left on data_dir would create a folder with
// that character in its name, and the last check would not find "crlf_data".
TEST_F(SettingsTest, FleetFileWithCrlfLineEnds) {
  writeFile("fleet.yaml", "instances:\r\n  east:\r\n    port: 7001\r\n    data_dir: crlf_data\r\n");
  flags.config = "fleet.yaml";
  flags.instance = "east";
  const settings::ServerSettings s = resolveOk();
  EXPECT_EQ(s.port, 7001);
  EXPECT_EQ(s.dataDir, "crlf_data");
  EXPECT_TRUE(fs::is_directory(dir / "crlf_data"));
}

// Layout names map to one of two values, and several names lead to the same one. Messages about
// them go through writeErr as plain text and not through the log.
TEST_F(SettingsTest, Layout) {
  flags.layout = "legacy";
  EXPECT_EQ(resolveOk().newLayout, settings::kLayoutA);
  EXPECT_EQ(plainErr,
            "warning: --layout legacy is deprecated; legacy storage format will be removed in a "
            "future release\n");

  for (const char* word : {"modern", "b", "layout_b", "layout_b_v3"}) {
    flags.layout = word;
    EXPECT_EQ(resolveOk().newLayout, settings::kLayoutB) << word;
  }
  flags.layout = "legacy_v2";
  EXPECT_EQ(resolveOk().newLayout, settings::kLayoutA);

  // The calls above have already written at least the deprecation warning, and the next check
  // compares the whole text.
  plainErr.clear();
  flags.layout = "Modern";
  // Layout names are case-sensitive, so "Modern" is unknown although "modern" is valid, and the
  // resolve fails.
  EXPECT_EQ(resolve().error(), Error::UnknownLayoutFormat);
  EXPECT_EQ(plainErr, "unknown layout format: 'Modern'; valid: modern, legacy\n");

  // The import commands read their own layout option.
  flags.command = settings::SettingsCommand::kOther;
  // flags.layout still holds the invalid "Modern", so a successful resolve with no layout set
  // shows that the option is not read for this command.
  EXPECT_FALSE(resolveOk().newLayout);
}

}  // namespace
}  // namespace korvane::server::settings
