/*
 * Runs the command-line program in process and checks what a user would see: exit code, standard
 * output and error, log lines and folders created. Each test hands its words to run(), which
 * builds a context from the fixture's io, temporary directory and runners and calls runProgram.
 * Where it matters what a command receives, a recorder replaces its runner and copies the
 * arguments and settings that got through; elsewhere the default runners answer. io and logs
 * outlive a single run, so a test that runs twice resets what it is about to compare. The last
 * test calls rewriteArguments directly, without the fixture.
 */
#include "server/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/commands.h"
#include "support/korvanedb_texts.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::server {
namespace {

namespace fs = std::filesystem;

// Compared whole with the output, so a change to a flag, a default or even the column spacing has
// to be made here too. Adjacent literals join, so an entry split over two source lines is still
// one line of help.
constexpr const char* kProgramHelp =
    "KorvaneDB server and import tools\n"
    "\n"
    "Usage: korvanedb [flags]            Start the KorvaneDB server\n"
    "       korvanedb <command> [flags]  Run a command (`korvanedb help <command>` for its "
    "flags)\n"
    "\n"
    "Commands:\n"
    "  csv-import       Import one CSV file\n"
    "  dataset-import   Import a CSV dataset\n"
    "  graphson-import  Import GraphSON\n"
    "  graphson-export  Export GraphSON\n"
    "  apoc-import      Import APOC JSON\n"
    "  service          Install or run a managed service\n"
    "\n"
    "Flags:\n"
    "  --config <file>                Fleet configuration file\n"
    "  --instance <name>              Fleet instance (default: default)\n"
    "  --data-dir <dir>               Database data directory\n"
    "  --port <n>                     TCP listener port (default: 8080)\n"
    "  --bind <addr>                  TCP bind address (default: 127.0.0.1)\n"
    "  --socket <path>                Unix socket (default: /tmp/korvanedb.sock)\n"
    "  --no-socket                    Disable the Unix socket\n"
    "  --map-size <bytes>             LMDB map size\n"
    "  --page-size <bytes>            Page size for newly created LMDB files\n"
    "  --layout <mode>                New database layout: modern or legacy\n"
    "  --no-wal                       Disable WAL durability and replication\n"
    "  --total-result-budget <bytes>  Memory all running queries may hold together (default: 1G, "
    "0: none)\n"
    "  --tls-cert <file>              Server TLS certificate\n"
    "  --tls-key <file>               Server TLS private key\n"
    "  --tls-ca <file>                CA certificates that TLS clients must present a certificate "
    "of\n"
    "  -v, --version                  Print the version\n"
    "  -h, --help                     Show this help\n";

using korvane::testing::kImportRefusal;
using korvane::testing::kServiceHelp;

// One in-process run of the program in a fresh working directory with an empty
// environment. Runners record what reached them.
class ProgramTest : public ::testing::Test {
 protected:
  // What a recorder copied from one run. It starts with `ran` false, so a run that stops before
  // its runner leaves that visible.
  struct Seen {
    bool ran = false;
    std::vector<std::string> arguments;
    settings::ServerSettings settings;
  };

  // A runner that does no work and succeeds, so run() returns 0 unless the program fails earlier.
  // It holds `seen` by reference: the Seen must live as long as the runner may be called. Each
  // call overwrites the last, but a run that never reaches the runner leaves the old values
  // standing.
  CommandRunner recorder(Seen& seen) {
    return [&seen](CommandRun& run) -> Result<void> {
      seen.ran = true;
      // Copied into strings of its own, so the test can compare them after the run and its word
      // list are gone.
      seen.arguments.assign(run.arguments.begin(), run.arguments.end());
      seen.settings = run.settings.settings;
      return {};
    };
  }

  // Takes the words by value because it puts the program name in front of them, as in argv.
  // Returns the exit code: the tests expect 0 for success, 2 for a usage error and 1 for a refusal
  // or a failed run.
  int run(std::vector<std::string> words) {
    words.insert(words.begin(), "korvanedb");
    ProgramContext context{.io = io, .workingDirectory = dir.path(), .runners = runners};
    return runProgram(words, context);
  }

  // Shows that a run stopped before it set anything up: a server or service run with default
  // settings would leave data/korvanedb here.
  bool workingDirectoryIsEmpty() const { return fs::is_empty(dir.path()); }

  korvane::testing::TempDir dir;
  // The bracket style gives lines such as "[err] (main): ...", which the tests match literally.
  // Lines pile up over the runs of a test until clear().
  korvane::testing::LogCapture logs{log::Style::kBracket, log::Level::kInfo};
  // Not a terminal unless a test says so, hence an import without --yes is refused. Assigning {}
  // also drops `terminal` and `input`, so both must be set again afterwards.
  cli::StringIo io;
  // Left as they are, these give the program's own behaviour; a test replaces just the entry of
  // the command it watches.
  CommandRunners runners;
};

TEST_F(ProgramTest, VersionPrintsOnStandardOutput) {
  // The version flag works after other flags and after a command, and a value attached to it is
  // ignored.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--version"}, {"-v"}, {"--version=x"}, {"--port", "1", "-v"}, {"csv-import", "-v"}}) {
    io = {};
    EXPECT_EQ(run(words), 0);
    EXPECT_EQ(io.out, "3.0.2\n");
    EXPECT_EQ(io.err, "");
  }
  EXPECT_TRUE(workingDirectoryIsEmpty());
}

TEST_F(ProgramTest, ProgramHelpForTopLevelHelpAndTheBareHelpCommand) {
  // In the last case help wins over both a port that is no number and an unknown flag before it. A
  // version flag does not win that way: `csv-import --bogus --version` is a usage error below.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"--port", "x", "--bogus", "-h"}}) {
    io = {};
    EXPECT_EQ(run(words), 0);
    EXPECT_EQ(io.out, kProgramHelp);
    EXPECT_EQ(io.err, "");
  }
  EXPECT_TRUE(workingDirectoryIsEmpty());  // nothing was started
}

TEST_F(ProgramTest, HelpCommandPrintsOneCommandsHelp) {
  // Words after the command's name are ignored rather than reported.
  EXPECT_EQ(run({"help", "service", "ignored"}), 0);
  EXPECT_EQ(io.out, kServiceHelp);

  io = {};
  EXPECT_EQ(run({"help", "graphson-export"}), 0);
  EXPECT_EQ(io.out,
            "Export GraphSON\n"
            "\n"
            "Usage: korvanedb graphson-export [flags]\n"
            "\n"
            "Flags:\n"
            "  --config <file>      Fleet configuration file\n"
            "  --instance <name>    Fleet instance\n"
            "  --data-dir <dir>     Database data directory\n"
            "  -d, --db <name>      Database name\n"
            "  --map-size <bytes>   LMDB map size\n"
            "  --page-size <bytes>  Page size for new LMDB files\n"
            "  -y, --yes            Confirm an import or export without a terminal\n"
            "  -o, --output <path>  Output GraphSON file (required)\n"
            "  --query <gremlin>    GraphSON export query\n"
            "  --timeout <ms>       Export timeout\n"
            "  -v, --version        Print the version\n"
            "  -h, --help           Show this help\n");

  io = {};
  // The flag and the help command must print the same text.
  EXPECT_EQ(run({"service", "--help"}), 0);
  EXPECT_EQ(io.out, kServiceHelp);
}

// One wrong command line. `message` is just the part between "error: " and the line break; the
// test adds the rest.
struct UsageCase {
  std::vector<std::string> words;
  const char* message;
  const char* command;  // named in the hint; empty for none
};

TEST_F(ProgramTest, UsageErrorsExitTwoWithTheHint) {
  // Some cases turn on small differences. A near miss gets a suggestion, but not after `help`. In
  // `-yd` the flag -y takes no value, so the attached d is the error, not a second flag. After
  // `--` even --help is a plain argument. `--batch-size=00` is read as a number, so it fails as
  // zero does. A missing --file is reported even though -y has already confirmed the import.
  const std::vector<UsageCase> cases = {
      {{"csv-imprt"}, "unknown command 'csv-imprt' (did you mean 'csv-import'?)", ""},
      {{"xyz"}, "unknown command 'xyz'", ""},
      {{"server"}, "unknown command 'server'", ""},
      {{""}, "unknown command ''", ""},
      {{"help", "csv-imprt"}, "unknown command 'csv-imprt'", ""},  // no suggestion here
      {{"csv-import", "--dtaa-dir", "x"},
       "unknown flag --dtaa-dir (did you mean --data-dir?)",
       "csv-import"},
      {{"csv-import", "-q"}, "unknown flag -q", "csv-import"},
      {{"csv-import", "--db-path=/x"}, "--db-path was renamed to --data-dir", "csv-import"},
      {{"dataset-import", "--db-name", "x"}, "--db-name was renamed to --db", "dataset-import"},
      {{"-c", "x"}, "-c was renamed to --config", ""},
      {{"--uds-path", "/s"}, "--uds-path was renamed to --socket", ""},
      {{"--no-uds"}, "--no-uds was renamed to --no-socket", ""},
      {{"--db-path", "/x"}, "--db-path was renamed to --data-dir", ""},
      {{"--port"}, "--port needs a value <n>", ""},
      {{"csv-import", "--no-wal="}, "--no-wal does not take a value", "csv-import"},
      {{"csv-import", "-yd"}, "-yd does not take a value", "csv-import"},
      {{"csv-import", "--bogus", "--version"}, "unknown flag --bogus", "csv-import"},
      {{"csv-import", "--", "--help"}, "unexpected argument '--help'", "csv-import"},
      {{"graphson-export", "--yes"}, "missing required flag --output", "graphson-export"},
      {{"service", "install", "now"}, "unexpected argument 'now'", "service"},
      {{"service", "-v"}, "unknown flag -v", "service"},
      {{"csv-import", "--yes", "--label", "p"}, "--file is required", "csv-import"},
      {{"graphson-import", "-y"}, "--file is required", "graphson-import"},
      {{"apoc-import", "-y", "--db", "x"}, "--file is required", "apoc-import"},
      {{"csv-import", "-y", "-f", "a.csv", "--batch-size", "0"},
       "--batch-size must be at least 1",
       "csv-import"},
      {{"dataset-import", "-y", "--batch-size=00"},
       "--batch-size must be at least 1",
       "dataset-import"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    io = {};
    EXPECT_EQ(run(c.words), 2);
    // The hint names the command only if the error arose inside a known one; an unknown command
    // points to the general help.
    std::string hint =
        std::string(c.command).empty() ? "korvanedb" : std::string("korvanedb ") + c.command;
    EXPECT_EQ(io.err,
              std::string("error: ") + c.message + "\nRun '" + hint + " --help' for usage.\n");
    EXPECT_EQ(io.out, "");
  }
  // Checked once after the loop, and the log is never cleared, so this covers all the cases: a
  // usage error logs nothing and creates no folder.
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(workingDirectoryIsEmpty());
}

TEST_F(ProgramTest, PortThatIsNotANumberIsAUsageErrorWithoutCommand) {
  // 65536 is one above the largest port. "-1" is taken as the value of --port although it starts
  // like a flag, and the empty word counts as a value too, so neither gives "needs a value".
  for (const char* port : {"abc", "65536", "-1", ""}) {
    SCOPED_TRACE(port);
    io = {};
    EXPECT_EQ(run({"--port", port}), 2);
    EXPECT_EQ(io.err,
              "error: --port must be an integer from 0 to 65535\n"
              "Run 'korvanedb --help' for usage.\n");
  }
  EXPECT_EQ(logs.count("FATAL"), 0u);
}

TEST_F(ProgramTest, ImportWithoutTerminalIsRefusedBeforeAnythingIsOpened) {
  EXPECT_EQ(run({"csv-import", "--file", "a.csv", "--label", "p"}), 1);
  EXPECT_EQ(io.err, kImportRefusal);
  EXPECT_TRUE(logs.lines().empty());  // a refusal is no failure: no FATAL lines
  EXPECT_TRUE(workingDirectoryIsEmpty());
}

TEST_F(ProgramTest, ImportOnATerminalAsksAndGoesOnWhenConfirmed) {
  Seen seen;
  runners.csvImport = recorder(seen);
  io.terminal = true;
  // The answer is accepted in capitals and as the whole word, although the prompt shows just y.
  io.input = "YES\n";
  EXPECT_EQ(run({"csv-import", "--file", "a.csv", "--label", "p"}), 0);
  EXPECT_EQ(io.err, "Confirm this import or export. Proceed? [y/N] ");
  EXPECT_TRUE(seen.ran);

  io = {};
  io.terminal = true;
  io.input = "n\n";
  // Without this reset `ran` would still be true from the confirmed run, and the last check would
  // fail.
  seen = {};
  EXPECT_EQ(run({"csv-import", "--file", "a.csv", "--label", "p"}), 1);
  // The prompt ends without a line break, so "Cancelled." follows on the same line.
  EXPECT_EQ(io.err, "Confirm this import or export. Proceed? [y/N] Cancelled.\n");
  EXPECT_FALSE(seen.ran);
}

TEST_F(ProgramTest, ImportAndExportWorkIsNotImplementedYet) {
  // -y matters here: without it each run would end at the refusal, also with exit code 1, and
  // never reach the work.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"csv-import", "-y", "-f", "a.csv"},
           {"dataset-import", "-y"},
           {"graphson-import", "-y", "-f", "a.json"},
           {"graphson-export", "-y", "-o", "out.json"},
           {"apoc-import", "-y", "-f", "a.json"},
       }) {
    SCOPED_TRACE(words[0]);
    logs.clear();
    EXPECT_EQ(run(words), 1);
    auto lines = logs.lines();
    // An ASSERT, because with fewer than two lines the index size() - 2 would wrap around and read
    // outside the vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "[err] (main): FATAL: main exited with error: NotImplemented");
    EXPECT_EQ(lines.back(), "[err] (default): NotImplemented");
  }
}

TEST_F(ProgramTest, ServerRunResolvesSettingsThenFailsUntilServingExists) {
  EXPECT_EQ(run({}), 1);
  // The default data folder is made while settings are resolved, so it exists even though the run
  // then fails.
  EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "korvanedb"));
  auto lines = logs.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[info] (main): log level: .INFO");
  EXPECT_EQ(lines[lines.size() - 2], "[err] (main): FATAL: main exited with error: NotImplemented");
  EXPECT_EQ(lines.back(), "[err] (default): NotImplemented");
}

TEST_F(ProgramTest, ServiceRunsTheDispatcherStubAndCreatesTheDataFolder) {
  // The subcommand is case-sensitive: "Install" is not `install`, so it starts the dispatcher like
  // a bare `service` and asks for no confirmation.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"service"}, {"service", "run"}, {"service", "Install"}}) {
    logs.clear();
    EXPECT_EQ(run(words), 0);
    EXPECT_TRUE(logs.contains("[info] (default): Starting Linux native service dispatcher..."));
    EXPECT_EQ(logs.count("FATAL"), 0u);
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "korvanedb"));
}

TEST_F(ProgramTest, ServiceIgnoresDataDirFlagsItDoesNotHave) {
  // service has no --data-dir flag at all: the usage error names the command.
  EXPECT_EQ(run({"service", "--data-dir", "x"}), 2);
  // No suggestion follows, unlike for csv-import's misspelt --dtaa-dir, since service has no such
  // flag to offer.
  EXPECT_EQ(io.err, "error: unknown flag --data-dir\nRun 'korvanedb service --help' for usage.\n");
}

TEST_F(ProgramTest, ServiceInstallIsConfirmedThenNotImplemented) {
  EXPECT_EQ(run({"service", "install", "--yes"}), 1);
  auto lines = logs.lines();
  ASSERT_GE(lines.size(), 3u);
  // Counted from the end, so that lines logged earlier in the run do not matter.
  EXPECT_EQ(lines[lines.size() - 3],
            "[info] (default): Linux native service installation is not yet implemented.");
  EXPECT_EQ(lines[lines.size() - 2], "[err] (main): FATAL: main exited with error: NotImplemented");
  EXPECT_EQ(lines.back(), "[err] (default): NotImplemented");

  logs.clear();
  io = {};
  EXPECT_EQ(run({"service", "install"}), 1);
  EXPECT_EQ(io.err,
            "Install the KorvaneDB system service.\n"
            "Refusing to continue without a terminal; pass --yes to confirm.\n");
  // The refusal comes before the installer is called: neither its message nor a FATAL line
  // appears.
  EXPECT_EQ(logs.count("FATAL"), 0u);
  EXPECT_EQ(logs.count("not yet implemented"), 0u);
}

TEST_F(ProgramTest, OptionReadersGetRewrittenFlagsAndUntouchedValues) {
  Seen csv;
  Seen exporter;
  Seen dataset;
  runners.csvImport = recorder(csv);
  runners.graphsonExport = recorder(exporter);
  runners.datasetImport = recorder(dataset);

  EXPECT_EQ(run({"csv-import", "--file=data.csv", "-dmydb", "--label", "person", "--yes",
                 "--data-dir", "db"}),
            0);
  // The attached value in -dmydb is split off and -d becomes --db. --yes and --data-dir are used
  // up by the program; the folder arrives through the settings instead.
  EXPECT_EQ(csv.arguments,
            (std::vector<std::string>{"--file", "data.csv", "--db", "mydb", "--label", "person"}));
  EXPECT_EQ(csv.settings.dataDir, "db");

  EXPECT_EQ(run({"graphson-export", "-o", "out.json", "--query", "g.V().has('k','a=b')",
                 "--timeout=5", "-y"}),
            0);
  // -o reaches the exporter as --file. The = inside the query stays, because only a word that is
  // itself a flag is split.
  EXPECT_EQ(exporter.arguments,
            (std::vector<std::string>{"--file", "out.json", "--query", "g.V().has('k','a=b')",
                                      "--timeout", "5"}));

  // Values that look like flags pass unchanged.
  EXPECT_EQ(run({"graphson-export", "--output", "-dx", "--query", "--yes", "-y", "-d", "-f"}), 0);
  // A flag that needs a value takes the next word whatever it looks like. So --yes is the query
  // text here, and the separate -y is what confirms the export.
  EXPECT_EQ(exporter.arguments,
            (std::vector<std::string>{"--file", "-dx", "--query", "--yes", "--db", "-f"}));

  EXPECT_EQ(run({"dataset-import", "--csv-dir", "in", "--vertex", "a.csv:person", "--vertex=b=c",
                 "-y", "--silent"}),
            0);
  // --data-dir here is the renamed --csv-dir, not the database folder. `--vertex=b=c` is split at
  // its first = only, and repeated flags keep their order.
  EXPECT_EQ(dataset.arguments,
            (std::vector<std::string>{"--data-dir", "in", "--vertex", "a.csv:person", "--vertex",
                                      "b=c", "--silent"}));
}

TEST_F(ProgramTest, ServerFlagsReachSettingsAndTheRewrittenList) {
  Seen server;
  runners.server = recorder(server);
  EXPECT_EQ(run({"--socket", "/s", "--no-socket", "--map-size=1G", "--port", "9000", "--bind",
                 "0.0.0.0", "--data-dir", "d", "--page-size", "64K"}),
            0);
  // The runner gets the names --uds-path and --no-uds, which the program refuses when a user types
  // them. Port, address and data folder leave the list and arrive in the settings alone, while the
  // map and page sizes arrive in both.
  EXPECT_EQ(server.arguments, (std::vector<std::string>{"--uds-path", "/s", "--no-uds",
                                                        "--map-size", "1G", "--page-size", "64K"}));
  EXPECT_EQ(server.settings.mapSize, std::uint64_t{1} << 30);
  EXPECT_TRUE(server.settings.mapSizeFromFlag);
  EXPECT_EQ(server.settings.pageSize, 65536u);
  EXPECT_EQ(server.settings.port, 9000);
  EXPECT_EQ(server.settings.bindAddress, "0.0.0.0");
  EXPECT_EQ(server.settings.dataDir, "d");
  // A relative --data-dir is resolved against the context's working directory, not that of the
  // test process.
  EXPECT_TRUE(fs::is_directory(dir.path() / "d"));
}

TEST_F(ProgramTest, PageSizeMustBeAPowerOfTwoFrom256To65536) {
  Seen server;
  runners.server = recorder(server);
  // Each breaks the rule differently: 1000 is no power of two, 128K is 131072 and too large, 128
  // is a power of two but too small, and 0 is neither. They fail with exit code 1 and a log line,
  // not as usage errors.
  for (const char* bad : {"1000", "128K", "128", "0"}) {
    SCOPED_TRACE(bad);
    logs.clear();
    EXPECT_EQ(run({"--page-size", bad}), 1);
    EXPECT_TRUE(logs.contains("[err] (main): FATAL: main exited with error: InvalidPageSize"));
  }
  // 256 and 64K = 65536 are the two ends of the range, and both are allowed.
  for (auto [text, bytes] : std::vector<std::pair<const char*, std::uint32_t>>{
           {"256", 256}, {"4K", 4096}, {"64K", 65536}}) {
    EXPECT_EQ(run({"--page-size", text}), 0);
    EXPECT_EQ(server.settings.pageSize, bytes);
  }
  // The import commands take the page size through the same checks.
  logs.clear();
  EXPECT_EQ(run({"csv-import", "-y", "-f", "a.csv", "--page-size=1000"}), 1);
  EXPECT_TRUE(logs.contains("FATAL: main exited with error: InvalidPageSize"));
}

TEST_F(ProgramTest, MapSizeThatDoesNotParseOnlyWarns) {
  Seen server;
  runners.server = recorder(server);
  EXPECT_EQ(run({"--map-size", "2 GB"}), 0);
  EXPECT_TRUE(logs.contains("[warn] (main): invalid --map-size '2 GB', using default"));
  // The default is 2 << 30 = 2147483648 bytes.
  EXPECT_EQ(server.settings.mapSize, std::uint64_t{2} << 30);
  EXPECT_EQ(run({"--map-size", "1g", "--map-size", "3TB"}), 0);
  // A small g counts like G: 1g gives 1 << 30 = 1073741824, and the second --map-size does not
  // change it.
  EXPECT_EQ(server.settings.mapSize, std::uint64_t{1} << 30);
}

TEST_F(ProgramTest, LayoutWords) {
  Seen server;
  runners.server = recorder(server);
  // The old layout still works: the run succeeds and the warning goes to standard error, not to
  // the log.
  EXPECT_EQ(run({"--layout", "legacy"}), 0);
  EXPECT_EQ(io.err,
            "warning: --layout legacy is deprecated; legacy storage format will be removed in a "
            "future release\n");
  EXPECT_EQ(server.settings.newLayout, settings::kLayoutA);

  EXPECT_EQ(run({"--layout", "modern"}), 0);
  EXPECT_EQ(server.settings.newLayout, settings::kLayoutB);

  // Clears the deprecation warning of the first run, which would otherwise still stand in io.err.
  io = {};
  logs.clear();
  // Layout words are case-sensitive, so a capital M is enough to fail the run.
  EXPECT_EQ(run({"--layout", "Modern"}), 1);
  EXPECT_EQ(io.err, "unknown layout format: 'Modern'; valid: modern, legacy\n");
  EXPECT_TRUE(logs.contains("[err] (main): FATAL: main exited with error: UnknownLayoutFormat"));
}

TEST_F(ProgramTest, MissingFleetInstanceFailsTheRun) {
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // program reads it. It defines just the instance `a`.
  std::ofstream(dir.path() / "f.yaml") << "instances:\n  a:\n    port: 9001\n";
  EXPECT_EQ(run({"--config", "f.yaml", "--instance", "nope"}), 1);
  EXPECT_TRUE(logs.contains("[err] (main): Instance 'nope' not found in configuration"));
  EXPECT_TRUE(logs.contains("[err] (main): FATAL: main exited with error: InstanceNotFound"));
}

// One call of rewriteArguments. The table stores the function that yields the command's shape, and
// the loop calls it.
struct RewriteCase {
  const cli::CommandShape& (*shape)();
  std::vector<std::string> words;
  std::vector<std::string> expected;
};

TEST(RewriteArgumentsTest, OnlyFlagWordsAreSplitMappedOrDropped) {
  // `-ffile.csv` becomes two words, and `--db=` keeps its empty value as a word of its own. Flags
  // the program handles itself go together with their values: `--config f --instance=i -y`
  // vanishes. Flags unknown to the shape, such as --db-path-like, pass through, and nothing after
  // `--` is mapped, so -d stays -d there. A plain word like a=b is not split.
  const std::vector<RewriteCase> cases = {
      {csvImportCommand,
       {"-ffile.csv", "-d", "db", "--db-path-like"},
       {"--file", "file.csv", "--db", "db", "--db-path-like"}},
      {csvImportCommand,
       {"--config", "f", "--instance=i", "-y", "--map-size", "1G"},
       {"--map-size", "1G"}},
      {csvImportCommand, {"--db=", "--label", "a=b"}, {"--db", "", "--label", "a=b"}},
      {graphsonExportCommand,
       {"--query", "-oops", "--", "-d", "x=y"},
       {"--query", "-oops", "--", "-d", "x=y"}},
      {serverCommand,
       {"--port=1", "--bind", "b", "--socket=/s=t", "--tls-cert", "-d"},
       {"--uds-path", "/s=t", "--tls-cert", "-d"}},
      {serviceCommand, {"a=b", "--yes"}, {"a=b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewriteArguments(c.shape(), c.words), c.expected);
  }
}

}  // namespace
}  // namespace korvane::server
