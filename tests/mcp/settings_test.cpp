// The command line, the settings file and the environment of korvanedb-mcp.

#include "mcp/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mcp/program_flags.h"
#include "mcp/settings_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::mcp {
namespace {

using korvane::testing::LogCapture;

// Runs resolveSettings in-process on made-up argument lists, environments and JSON files, and
// compares what it gives with the expected settings, or with the exit status and texts of a run
// that ends. Each run goes through resolve(), which gathers its results in a SettingsOutcome; the
// fixture's withFile() first writes the JSON text to a temporary folder and passes it with
// --config. Command-line mistakes are checked in the error text, while faults of the file and its
// folders are checked in the log, so a LogCapture has to exist before the run it observes. The
// help text is compared whole: a change to its wording or spacing must be made here too.
constexpr std::string_view kHelp =
    "korvanedb-mcp: MCP memory server (stdio, optionally HTTP) over an KorvaneDB database\n"
    "\n"
    "Usage: korvanedb-mcp [flags]\n"
    "\n"
    "Flags:\n"
    "  --data-dir <dir>            Folder that holds the memory database (default: mcp_memory in "
    "the working folder)\n"
    "  -d, --db <name>             Database name inside the data folder (default: default)\n"
    "  --config <file>             JSON file with these settings; flags given on the command line "
    "win\n"
    "  --remote <addr>             Use a running engine (socket path or tcp:// address) instead of "
    "opening the database here\n"
    "  --remote-timeout <seconds>  How long one request to --remote may take before the call "
    "answers Timeout (default: 20, at most 600)\n"
    "  --remote-token-file <file>  Log in to --remote with the access token in this file (the "
    "mcp_serve.token of a korvanedb-mcp serving with --serve-port)\n"
    "  --central <addr>            Central MCP server to federate with\n"
    "  --public                    Listen for other machines (mTLS); cannot be combined with "
    "--rag-folder\n"
    "  --cert-dir <dir>            Folder with the mTLS assets (default: ~/.korvane)\n"
    "  --http-port <n>             Also serve the MCP tools over HTTP on this port\n"
    "  --http-origin <origin>      Trust browser pages of this origin (http://host:port) on the "
    "HTTP port (repeatable)\n"
    "  --serve-port <n>            Also serve the database over the native protocol (TCP, "
    "127.0.0.1) on this port; without accounts, clients log in as user 'token' with the token in "
    "<data-dir>/mcp_serve.token\n"
    "  --rag-folder <dir>          Folder the RAG tools may read (repeatable)\n"
    "  --rag-light-folder <dir>    Folder the RAG tools read lightly (repeatable)\n"
    "  --rag-memory <words>        Memory notes with one of these comma-separated words in their "
    "name are RAG documents\n"
    "  --workspace <name>          Tell assistants whose memory this is\n"
    "  --reply-budget <bytes>      The most one memory tool reply takes (default: 256K, from 16K "
    "to 8M); lists answer in pages of it\n"
    "  --body-preview <bytes>      The bytes of a body a list row or a neighbour shows before it "
    "is "
    "cut (default: 1K, at most 64K)\n"
    "  -v, --version               Print the version\n"
    "  -h, --help                  Show this help\n"
    "\n"
    "Examples:\n"
    "  korvanedb-mcp --data-dir ~/.korvane/memory --db default\n"
    "  korvanedb-mcp --data-dir ~/memory --http-port 7474\n"
    "\n"
    "Environment:\n"
    "  KORVANEDB_MCP_HTTP_PORT  Same as --http-port (for MCP launchers that drop arguments)\n"
    "  KORVANEDB_LOG_LEVEL  debug, warn or error\n";

// `settings` is filled only by a run that may go on, and `end` has meaning only when `settings` is
// empty. `out` and `err` are filled in both cases.
struct SettingsOutcome {
  std::optional<McpSettings> settings;
  ProgramEnd end;
  std::string out;
  std::string err;
};

// The default environment is an empty one, so a test sees a home folder, port or log level only if
// it passes one, whatever the machine running it has set.
SettingsOutcome resolve(std::vector<std::string> args, Environment env = Environment()) {
  cli::StringIo io;
  auto resolved = resolveSettings(io, args, env);
  SettingsOutcome outcome;
  if (resolved) {
    outcome.settings = std::move(*resolved);
  } else {
    outcome.end = resolved.error();
  }
  // Copied after both branches because a run that ends can still have printed: --help writes its
  // text to `out` and comes back without settings.
  outcome.out = io.out;
  outcome.err = io.err;
  return outcome;
}

// The frame around a command-line error: the prefix, the message, then the hint on a line of its
// own. Tests compare `err` with it for equality, so one further line of output fails them.
std::string usage(std::string_view message) {
  return "error: " + std::string(message) + "\nRun 'korvanedb-mcp --help' for usage.\n";
}

TEST(McpCommandLineTest, HelpAndVersion) {
  // The last two rows put the help flag behind an unknown flag and behind a bad port. Help still
  // wins with status 0, so it must be found before earlier mistakes are reported.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--nope", "-h"}, {"--http-port", "x", "--help"}}) {
    SettingsOutcome o = resolve(args);
    // Status 0 without settings tells the caller to stop although nothing went wrong.
    EXPECT_FALSE(o.settings);
    EXPECT_EQ(o.end.status, 0);
    EXPECT_EQ(o.out, kHelp);
  }
  SettingsOutcome version = resolve({"-v"});
  EXPECT_EQ(version.out, "korvanedb-mcp 3.0.2\n");
  EXPECT_EQ(version.end.status, 0);
  // --version ends the parsing: what comes after it is never looked at.
  EXPECT_EQ(resolve({"--version", "--nope"}).out, "korvanedb-mcp 3.0.2\n");
  // Unlike help, --version does not overtake an earlier mistake: --nope is reached first and ends
  // the run with status 2.
  EXPECT_EQ(resolve({"--nope", "--version"}).end.status, 2);
  // After "--", -h is an argument like any other.
  SettingsOutcome dashed = resolve({"--", "-h"});
  // The program takes no positional arguments, so what follows "--" can only be refused; had -h
  // kept its meaning there, the status would be 0.
  EXPECT_EQ(dashed.end.status, 2);
  EXPECT_EQ(dashed.err, usage("unexpected argument '-h'"));
}

TEST(McpCommandLineTest, ErrorsNameWhatIsWrong) {
  // Each row pairs the arguments with the whole message. Several sit just outside a limit: 65536
  // is one above the highest port, 65537 one above the largest preview, and 8K is 8192 bytes,
  // under the lowest budget of 16384, while 9M is 9437184, over the highest of 8388608. The
  // message repeats the value as typed, unit included, but gives the range in bytes.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--datadir", "x"}, "unknown flag --datadir (did you mean --data-dir?)"},
      {{"-x"}, "unknown flag -x"},
      {{"--db-path=x"}, "--db-path was renamed to --data-dir"},
      {{"--db-name", "x"}, "--db-name was renamed to --db"},
      {{"--db"}, "--db needs a value <name>"},
      {{"--public=yes"}, "--public does not take a value"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--http-port", "65536"}, "--http-port: '65536' is not a valid port number"},
      {{"--http-port", "abc"}, "--http-port: 'abc' is not a valid port number"},
      {{"--serve-port=-1"}, "--serve-port: '-1' is not a valid port number"},
      {{"--http-origin", "*"},
       "--http-origin: '*' is not an origin (http:// or https://, a host, a port)"},
      {{"--http-origin=http://app.example/"},
       "--http-origin: 'http://app.example/' is not an origin (http:// or https://, a host, a "
       "port)"},
      {{"--reply-budget", "8K"},
       "--reply-budget: '8K' is out of range: a reply budget is from 16384 to 8388608 bytes"},
      {{"--reply-budget=9M"},
       "--reply-budget: '9M' is out of range: a reply budget is from 16384 to 8388608 bytes"},
      {{"--reply-budget", "lots"}, "--reply-budget: 'lots' is not a number"},
      {{"--body-preview", "65537"},
       "--body-preview: '65537' is out of range: a body preview is from 0 to 65536 bytes"},
      {{"--remote-timeout", "0"},
       "--remote-timeout: '0' is out of range: a remote timeout is from 1 to 600 seconds"},
      {{"--remote-timeout", "2.5"}, "--remote-timeout: '2.5' is not a number"},
  };
  for (const auto& [args, message] : cases) {
    SettingsOutcome o = resolve(args);
    // The first argument labels a failing row, so a row needs at least one.
    EXPECT_FALSE(o.settings) << args[0];
    // Mistakes on the command line end with status 2; faults in the settings file end with 1.
    EXPECT_EQ(o.end.status, 2) << args[0];
    EXPECT_EQ(o.err, usage(message)) << args[0];
  }
}

TEST(McpCommandLineTest, FlagsSetTheSettings) {
  // One run mixes the accepted spellings: a value after a space, after "=", or joined to the short
  // flag, and numbers with a plus sign or an underscore, so "+80" gives 80 and "8_080" gives 8080.
  SettingsOutcome o = resolve({"--data-dir", "/d", "-dwork", "--http-port", "+80", "--serve-port",
                               "8_080", "--workspace=", "--db", "last"});
  ASSERT_TRUE(o.settings) << o.err;
  EXPECT_EQ(o.settings->dataFolder, "/d");
  // -dwork and --db set the same field, and the later one wins.
  EXPECT_EQ(o.settings->database, "last");
  EXPECT_EQ(o.settings->httpPort, 80);
  EXPECT_EQ(o.settings->servePort, 8080);
  // Nothing after "=" counts as an empty value; a flag with no value at all is refused with "needs
  // a value".
  EXPECT_EQ(o.settings->workspace, "");
  EXPECT_EQ(resolve({"-d", "work"}).settings->database, "work");
  EXPECT_EQ(resolve({"-dwork"}).settings->database, "work");
  // Port 0 is accepted on the command line, though the settings file refuses it.
  EXPECT_EQ(resolve({"--http-port", "0"}).settings->httpPort, 0);
  // A minus sign alone is not what gets a port refused: "-00" is zero and in range, while "-1" is
  // not.
  EXPECT_EQ(resolve({"--http-port", "-00"}).settings->httpPort, 0);

  // The reply budget and the preview take sizes with units; the remote timeout seconds.
  SettingsOutcome sized =
      resolve({"--reply-budget", "512K", "--body-preview", "0", "--remote-timeout", "5"});
  ASSERT_TRUE(sized.settings) << sized.err;
  EXPECT_EQ(sized.settings->replies.replyBytes, 512u << 10);
  EXPECT_EQ(sized.settings->replies.previewBytes, 0u);
  EXPECT_EQ(sized.settings->remoteTimeout, std::chrono::seconds(5));
  // The upper bound is inclusive: 8M is 8388608 bytes, exactly the maximum.
  EXPECT_EQ(resolve({"--reply-budget", "8M"}).settings->replies.replyBytes, kMaxReplyBytes);

  SettingsOutcome defaults = resolve({});
  ASSERT_TRUE(defaults.settings);
  EXPECT_EQ(defaults.settings->replies.replyBytes, 256u << 10);
  EXPECT_EQ(defaults.settings->replies.previewBytes, 1024u);
  EXPECT_EQ(defaults.settings->remoteTimeout, std::chrono::seconds(20));
  EXPECT_EQ(defaults.settings->dataFolder, "mcp_memory");
  EXPECT_EQ(defaults.settings->database, "default");
  // No port given leaves the field empty, which stays distinct from an explicit port 0.
  EXPECT_FALSE(defaults.settings->httpPort);
  EXPECT_FALSE(defaults.settings->certFolder);  // no HOME, no USERPROFILE
  EXPECT_EQ(defaults.settings->logLevel, log::Level::kInfo);
}

TEST(McpCommandLineTest, TheEnvironmentFillsWhatIsLeft) {
  // Lets each call write its variables as a braced list of pairs, which could not be deduced for a
  // generic parameter.
  auto env = [](std::map<std::string, std::string, std::less<>> vars) {
    return Environment(std::move(vars));
  };
  EXPECT_EQ(resolve({}, env({{"KORVANEDB_MCP_HTTP_PORT", "7000"}})).settings->httpPort, 7000);
  // The flag is given along with the variable, and the flag's port wins.
  EXPECT_EQ(resolve({"--http-port", "7474"}, env({{"KORVANEDB_MCP_HTTP_PORT", "7000"}}))
                .settings->httpPort,
            7474);
  // A bad port in the variable is dropped without a word in `err` and the run goes on with no HTTP
  // port, whereas the same text after --http-port would end it.
  SettingsOutcome bad = resolve({}, env({{"KORVANEDB_MCP_HTTP_PORT", "seventy"}}));
  EXPECT_FALSE(bad.settings->httpPort);
  EXPECT_EQ(bad.err, "");

  EXPECT_EQ(resolve({}, env({{"HOME", "/home/ann"}})).settings->certFolder, "/home/ann/.korvane");
  // Without HOME, USERPROFILE supplies the home folder.
  EXPECT_EQ(resolve({}, env({{"USERPROFILE", "/u"}})).settings->certFolder, "/u/.korvane");
  // A folder named by the flag is kept as typed, even a relative one, and HOME plays no part.
  EXPECT_EQ(resolve({"--cert-dir", "c"}, env({{"HOME", "/h"}})).settings->certFolder, "c");

  // Case does not matter, but the word must be a known one: "warning" is not taken for "warn" and
  // falls back to info, as the empty text does, and "trace" counts as debug.
  const std::pair<std::string_view, log::Level> levels[] = {
      {"WARN", log::Level::kWarning}, {"warning", log::Level::kInfo}, {"Err", log::Level::kError},
      {"error", log::Level::kError},  {"trace", log::Level::kDebug},  {"", log::Level::kInfo}};
  for (const auto& [text, level] : levels) {
    EXPECT_EQ(resolve({}, env({{"KORVANEDB_LOG_LEVEL", std::string(text)}})).settings->logLevel,
              level)
        << text;
  }
}

TEST(McpCommandLineTest, MemoryWordsSplitAtCommasAndSpaces) {
  EXPECT_EQ(splitMemoryWords("notes,journal  diary"),
            (std::vector<std::string>{"notes", "journal", "diary"}));
  // Separators never produce empty words, so a text made only of them gives an empty list.
  EXPECT_EQ(splitMemoryWords(", ,"), std::vector<std::string>{});
}

// Each test gets its own temporary folder, which also serves as HOME, so "~/docs" in a settings
// file means a folder the test controls.
class SettingsFileTest : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is returned. Binary mode keeps the byte count exact, which the size-limit test
  // relies on.
  std::string write(std::string_view name, std::string_view text) {
    const auto path = dir_ / std::string(name);
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  // Every call overwrites the same s.json, so one test can run several files in turn and log lines
  // always carry that name. The extra flags follow --config.
  SettingsOutcome withFile(std::string_view text, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--config", write("s.json", text)};
    args.insert(args.end(), more.begin(), more.end());
    return resolve(args, Environment({{"HOME", dir_.str()}}));
  }

  korvane::testing::TempDir dir_;
};

TEST_F(SettingsFileTest, KeysSetTheSettingsAndFlagsWin) {
  // RAG folders must exist when the settings are resolved, so this comes before the run.
  std::filesystem::create_directories(dir_ / "docs");
  LogCapture logs(log::Style::kPlain);
  SettingsOutcome o = withFile(R"({"data_dir":"~/mem","db":"work","http_port":8080,"public":false,
                           "cert_dir":"~/certs","workspace":"Ann","rag_folders":["~/docs"],
                           "rag_memory":"notes, journal",
                           "http_origins":["HTTP://App.Example","https://[::1]:8443"]})",
                               {"--db", "flag"});
  ASSERT_TRUE(o.settings) << o.err;
  // "~" is expanded even though the test never creates this folder; existence is demanded of RAG
  // folders, not of the data folder.
  EXPECT_EQ(o.settings->dataFolder, dir_.str() + "/mem");
  EXPECT_EQ(o.settings->database, "flag");
  EXPECT_EQ(o.settings->httpPort, 8080);
  EXPECT_EQ(o.settings->certFolder, dir_.str() + "/certs");
  EXPECT_EQ(o.settings->workspace, "Ann");
  ASSERT_EQ(o.settings->folders.size(), 1u);
  // Folders are stored in canonical form, so the expected path is made canonical too; the
  // temporary folder may itself be reached through a symbolic link.
  EXPECT_EQ(o.settings->folders[0], std::filesystem::canonical(dir_ / "docs").string());
  EXPECT_EQ(o.settings->memoryWords, (std::vector<std::string>{"notes", "journal"}));
  // Origins are kept in the one spelling requests are compared in.
  EXPECT_EQ(o.settings->httpOrigins,
            (std::vector<std::string>{"http://app.example:80", "https://[::1]:8443"}));
  EXPECT_TRUE(logs.contains("info(mcp): settings from " + dir_.str() + "/s.json"));
  // The command line's origins replace the file's.
  EXPECT_EQ(withFile(R"({"http_origins":["http://a.example"]})",
                     {"--http-origin", "http://localhost:5173", "--http-origin=http://b.example"})
                .settings->httpOrigins,
            (std::vector<std::string>{"http://localhost:5173", "http://b.example:80"}));

  // A size may be a string with a unit or a plain number: "1M" gives 1048576 and 2048 stays 2048.
  // The timeout is a plain number of seconds.
  SettingsOutcome sized =
      withFile(R"({"reply_budget":"1M","body_preview":2048,"remote_timeout":45})");
  ASSERT_TRUE(sized.settings) << sized.err;
  EXPECT_EQ(sized.settings->replies.replyBytes, 1u << 20);
  EXPECT_EQ(sized.settings->replies.previewBytes, 2048u);
  EXPECT_EQ(sized.settings->remoteTimeout, std::chrono::seconds(45));

  // As an array, each element is one word as written.
  EXPECT_EQ(withFile(R"({"rag_memory":["notes journal"]})").settings->memoryWords,
            (std::vector<std::string>{"notes journal"}));
  // A light folder keeps its prefix; the command line's folders replace the file's.
  std::filesystem::create_directories(dir_ / "light");
  SettingsOutcome light =
      withFile(R"({"rag_folders":["~/docs"]})", {"--rag-light-folder", (dir_ / "light").string()});
  ASSERT_TRUE(light.settings);
  EXPECT_EQ(
      light.settings->folders,
      (std::vector<std::string>{"light\t" + std::filesystem::canonical(dir_ / "light").string()}));
}

TEST_F(SettingsFileTest, BadFilesAndValuesAreRefusedByName) {
  // Values are not converted between JSON types: "8080" and 8080.0 are no port, "true" is no
  // boolean. A repeated key makes the whole file invalid instead of letting the last one win, and
  // 99999999999999999999, too large for 64 bits, gets the ordinary port error.
  const std::pair<std::string, std::string_view> cases[] = {
      {"{", "ConfigIsNotValidJson"},
      {R"({"db":"a","db":"b"})", "ConfigIsNotValidJson"},
      {"[]", "ConfigMustBeAJsonObject"},
      {R"({"http_port":0})", "HttpPortMustBeANumber"},
      {R"({"http_port":8080.0})", "HttpPortMustBeANumber"},
      {R"({"http_port":"8080"})", "HttpPortMustBeANumber"},
      {R"({"http_port":99999999999999999999})", "HttpPortMustBeANumber"},
      {R"({"public":"true"})", "PublicMustBeTrueOrFalse"},
      {R"({"rag_folders":"~/docs"})", "ConfigFoldersMustBeAList"},
      {R"({"rag_folders":[""]})", "ConfigValueMustBeAString"},
      {R"({"db":""})", "ConfigValueMustBeAString"},
      {R"({"remote":7})", "ConfigValueMustBeAString"},
      {R"({"rag_memory":5})", "RagMemoryMustBeWords"},
      {R"({"rag_memory":["a",1]})", "ConfigValueMustBeAString"},
      {R"({"http_origins":"http://a.example"})", "InvalidHttpOrigin"},
      {R"({"http_origins":["null"]})", "InvalidHttpOrigin"},
      {R"({"http_origins":[7]})", "InvalidHttpOrigin"},
      {R"({"color":"blue"})", "UnknownConfigKey"},
      {R"({"reply_budget":1024})", "ConfigValueOutOfRange"},
      {R"({"reply_budget":"lots"})", "ConfigValueOutOfRange"},
      {R"({"body_preview":-1})", "ConfigValueOutOfRange"},
      {R"({"remote_timeout":601})", "ConfigValueOutOfRange"},
      {R"({"remote_timeout":"20"})", "ConfigValueOutOfRange"},
  };
  for (const auto& [text, name] : cases) {
    // A fresh capture for each row keeps a line logged by an earlier row from satisfying this one.
    LogCapture logs(log::Style::kPlain);
    SettingsOutcome o = withFile(text);
    EXPECT_FALSE(o.settings) << text;
    EXPECT_EQ(o.end.status, 1) << text;
    EXPECT_EQ(o.end.error, Error::InvalidArgs) << text;
    EXPECT_TRUE(
        logs.contains("error(mcp): --config " + dir_.str() + "/s.json: " + std::string(name)))
        << text;
  }

  LogCapture logs(log::Style::kPlain);
  withFile(R"({"db_path":"x"})");
  // Compared as a complete list, so order and number count: the hint about the new name comes
  // first, then the unknown key, then the line that ends the run.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "error(mcp): --config: \"db_path\" was renamed to \"data_dir\"",
                              "error(mcp): --config: unknown key \"db_path\"",
                              "error(mcp): --config " + dir_.str() + "/s.json: UnknownConfigKey"}));
}

TEST_F(SettingsFileTest, TheFileHasASizeLimitAndItsFoldersMustExist) {
  const std::string padded = "{\"db\":\"x\"}";
  // Spaces after the object are valid JSON, so padding brings the file to exactly the limit
  // without changing its meaning; one more space then tests the first refused size.
  std::string exact = padded + std::string(kSettingsFileLimit - padded.size(), ' ');
  EXPECT_TRUE(withFile(exact).settings);
  LogCapture logs(log::Style::kPlain);
  EXPECT_FALSE(withFile(exact + " ").settings);
  // A file over the limit is reported as unreadable, not as bad JSON.
  EXPECT_TRUE(logs.contains(": CannotReadConfigFile"));
  EXPECT_FALSE(resolve({"--config", (dir_ / "missing.json").string()}).settings);

  // A folder of the file that does not exist ends the run even when the command line
  // names a good one.
  std::filesystem::create_directories(dir_ / "good");
  logs.clear();
  // The good folder on the command line would replace the file's list, yet the file's folder is
  // still checked and its absence ends the run.
  SettingsOutcome o =
      withFile(R"({"rag_folders":["~/absent"]})", {"--rag-folder", (dir_ / "good").string()});
  EXPECT_EQ(o.end.error, Error::InvalidArgs);
  EXPECT_TRUE(
      logs.contains("error(mcp): --rag-folder " + dir_.str() + "/absent: error.FileNotFound"));
  // A regular file exists but is no folder, so existence alone is not enough.
  std::ofstream(dir_ / "plain") << "x";
  logs.clear();
  EXPECT_FALSE(resolve({"--rag-folder", (dir_ / "plain").string()}).settings);
  // Only the start of the line is checked; the error name after the colon is left open.
  EXPECT_TRUE(logs.contains("--rag-folder " + (dir_ / "plain").string() + ": "));

  // --public refuses folders from either source.
  logs.clear();
  // The folder exists, so the refusal can only come from combining it with --public.
  SettingsOutcome open = resolve({"--public", "--rag-folder", (dir_ / "good").string()});
  EXPECT_EQ(open.end.error, Error::InvalidArgs);
  EXPECT_TRUE(logs.contains(
      "error(mcp): --rag-folder can't be used with --public: the RAG tools read this machine's "
      "files"));
}

}  // namespace
}  // namespace korvane::mcp
