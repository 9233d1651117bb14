// korvanedb-mcp as a host starts it: raw JSON-RPC lines on its standard input, its
// command line and settings file, and the official MCP TypeScript SDK client
// (installed by the test set-up with npm, pinned by the package-lock beside its
// script).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/mcp_program_fixture.h"
#include "e2e/program_runner.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

// Each test starts the server program as a separate process, hands it all of its standard input at
// once, and judges it afterwards by exit status, standard output and standard error. The runs of
// one test share a temporary folder, so a second run on data() finds what the first one stored.
// Answers are picked by position, which ties the checks to the order of the input lines. Later
// tests compare folder contents before and after a refused start. The last one puts a node script
// between the test and the server, and is skipped when node or the modules are absent.
class McpProgramE2e : public McpProgramFixture {};

TEST_F(McpProgramE2e, InitializeOverStandardInput) {
  ProgramRun run = mcp({"--data-dir", data()}, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                                               "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto out = linesOf(run.out);
  ASSERT_EQ(out.size(), 1u) << run.out;
  // Only the head and the tail of the answer are compared, so the rest of the usage guide can
  // change freely. The dash is expected as raw UTF-8 bytes, while line breaks in the guide stay
  // JSON escapes, since a real one would split the answer into two lines.
  EXPECT_TRUE(out[0].starts_with(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"2024-11-05\","
      "\"instructions\":\"## KorvaneDB Memory Server \xE2\x80\x94 Usage Guide\\n\\n### Session "
      "Start"))
      << out[0];
  EXPECT_TRUE(out[0].ends_with(
      R"("capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"korvanedb-mcp","version":"0.1.0"}}})"));
  // The whole log is compared, in order, so an added or reworded line fails here. The two
  // "registered" lines belong to a fresh folder; the run below, on the same folder, reports the
  // index as active instead.
  EXPECT_EQ(linesOf(run.err),
            (std::vector<std::string>{
                "info(mcp): KorvaneDB MCP Server starting... db_path=" + data() +
                    " db_name=default http_port=null remote=null",
                "info(mcp): KorvaneDB local engine initialized at " + data(),
                "info(mcp): Memory database 'default' is kept in " + data() + "/default",
                "info(mcp): Automatically registered 'type' property index for fresh memory "
                "database 'default'",
                "info(mcp): Automatically registered 'name' property index for fresh memory "
                "database 'default'",
                "info(mcp): Stdin closed (EOF), exiting."}));

  // A second start finds the database it made and its indexes, and deletes nothing.
  ProgramRun again = mcp({"--data-dir", data()});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("info(mcp): 'type' property index is active for database 'default'"),
            std::string::npos)
      << again.err;
}

TEST_F(McpProgramE2e, BrokenAndUnansweredLines) {
  // Notifications get no line at all; ping is a request like any other.
  ProgramRun run = mcp({"--data-dir", data()},
                       "[1,2]\n"
                       R"({"jsonrpc":"2.0","id":7,"method":"initialize","id":8})"
                       "\n"
                       R"({"jsonrpc":"2.0","method":"ping"})"
                       "\n"
                       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})");
  EXPECT_EQ(run.status, 0) << run.err;
  // Six lines go in and four answers come out, for the first, second, fifth and sixth. The
  // repeated "id" makes the second line a parse error, so its answer carries null rather than 7 or
  // 8. The last line has no line end and must still be answered.
  EXPECT_EQ(
      linesOf(run.out),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: root must be an object"}})",
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
          R"({"jsonrpc":"2.0","id":"p","result":{}})",
          R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})"}));
  // The answer says only "Parse error"; the cause, a duplicate field, is found in the log alone.
  EXPECT_NE(run.err.find("error(mcp): Parse error: error.DuplicateField for input: "),
            std::string::npos)
      << run.err;
}

TEST_F(McpProgramE2e, AToolCallIsAnsweredOnItsLine) {
  ProgramRun run = mcp(
      {"--data-dir", data()},
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"memory_save","arguments":{"name":"Ann","type":"Person","body":"b"}}})"
      "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto out = linesOf(run.out);
  ASSERT_EQ(out.size(), 1u) << run.out;
  EXPECT_TRUE(out[0].starts_with(R"({"jsonrpc":"2.0","id":2,)")) << out[0];
}

TEST_F(McpProgramE2e, ANameWithBothQuotesIsListedAsWritten) {
  // Stored encoded, since no literal can hold both quote characters; read back as given.
  ProgramRun run = mcp(
      {"--data-dir", data()},
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_save","arguments":{"name":"Both ' and \"","type":"Both ' and \""}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"memory_list","arguments":{}}})"
      "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto out = linesOf(run.out);
  ASSERT_EQ(out.size(), 2u) << run.out;
  // The quote is escaped twice: the tool's text is JSON, which turns " into \", and that text is
  // itself a JSON string in the answer, which turns it into \\\". The comparison stops before the
  // last_accessed value, which changes from run to run.
  EXPECT_TRUE(out[1].starts_with(
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"results\":[{\"name\":[\"Both ' and \\\"\"],\"type\":[\"Both ' and \\\"\"],)"
      R"(\"access_count\":[1],\"last_accessed\":[)"))
      << out[1];
}

TEST_F(McpProgramE2e, CommandLineAndSettingsFile) {
  ProgramRun unknown = mcp({"--datadir", "x"});
  // A command line that cannot be parsed ends with status 2, whereas the settings file refused
  // further down ends with 1.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "error: unknown flag --datadir (did you mean --data-dir?)\nRun 'korvanedb-mcp "
            "--help' for usage.\n");
  ProgramRun version = mcp({"-v"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "korvanedb-mcp 3.0.2\n");
  ProgramRun port = mcp({"--http-port", "abc"});
  EXPECT_EQ(port.status, 2);
  EXPECT_EQ(port.err,
            "error: --http-port: 'abc' is not a valid port number\nRun 'korvanedb-mcp --help' "
            "for usage.\n");
  ProgramRun help = mcp({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("korvanedb-mcp: MCP memory server")) << help.out;

  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program starts. The bare name f.json works below because mcp() runs the
  // program in dir_.
  std::ofstream(dir_ / "f.json") << R"({"db_path":"x"})";
  ProgramRun config = mcp({"--config", "f.json"});
  EXPECT_EQ(config.status, 1);
  EXPECT_EQ(config.err,
            "error(mcp): --config: \"db_path\" was renamed to \"data_dir\"\n"
            "error(mcp): --config: unknown key \"db_path\"\n"
            "error(mcp): --config f.json: UnknownConfigKey\n"
            "error: InvalidArgs\n");
  EXPECT_EQ(config.out, "");
}

// Every file under `folder` with its bytes, by path.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // Folders get a marker instead of bytes, so an empty folder that appears or vanishes also
    // makes two snapshots differ.
    files[entry.path().string()] =
        entry.is_directory() ? "(folder)" : std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Gives an empty string for empty output, where back() on an empty vector would be undefined. A
// final line end adds no empty line: "a\nb\n" gives "b".
std::string lastLine(const std::string& text) {
  const auto lines = linesOf(text);
  return lines.empty() ? std::string() : lines.back();
}

TEST_F(McpProgramE2e, AMemoryDatabaseThatCannotBeOpenedEndsTheStartAndIsLeftAsItWas) {
  // The fixed seed gives the same bytes on every run, as the standard defines this generator's
  // sequence exactly, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(65'536, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  struct Case {
    const char* what;
    std::string dataFile;
  };
  const Case cases[] = {
      {"random bytes", noise},
      {"a few random bytes", noise.substr(0, 40)},
      {"a page of zeros", std::string(4096, '\0')},
  };
  const std::string list =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_list","arguments":{}}})"
      "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases use the same path, so what the previous one left must go before the next data file
    // is written.
    fs::remove_all(data());
    fs::create_directories(fs::path(data()) / "default");
    std::ofstream(fs::path(data()) / "default" / "data.mdb", std::ios::binary) << c.dataFile;
    const auto before = filesUnder(data());

    ProgramRun run = mcp({"--data-dir", data()}, list);
    EXPECT_EQ(run.status, 1) << run.err;
    // No tool answers from a memory that is not there.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lastLine(run.err), "error: StorageCorrupt") << run.err;
    EXPECT_NE(
        run.err.find("error(mcp): The memory database at " + data() +
                     "/default cannot be opened: error.StorageCorrupt; it was left unchanged"),
        std::string::npos)
        << run.err;
    // Compares names as well as bytes: a new file left beside data.mdb fails this just as a
    // changed byte does.
    EXPECT_EQ(filesUnder(data()), before);
  }
}

TEST_F(McpProgramE2e, StartSettingsThatCannotWorkAreRefusedByName) {
  std::ofstream(dir_ / "plain.txt") << "not a folder";
  ProgramRun file = mcp({"--data-dir", "plain.txt"}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                                     "\n");
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(lastLine(file.err), "error: NotDir") << file.err;
  // The refused start must also leave the file's content alone.
  std::ifstream in(dir_ / "plain.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a folder");

  // Zero parses as a number, so it gets past the command line and is refused at the start, with
  // status 1 instead of 2. The run before this one must not use data(), or the check below that
  // the folder does not exist would mean nothing.
  ProgramRun zero =
      mcp({"--data-dir", data(), "--serve-port", "0"}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                                       "\n");
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.out, "");
  EXPECT_EQ(lastLine(zero.err), "error: InvalidPort") << zero.err;
  // Refused before anything was made.
  EXPECT_FALSE(fs::exists(data()));

  // The database name becomes a folder under the data folder, as "default" does. These names would
  // point at the data folder itself, its parent or a nested path.
  for (const char* name : {"..", ".", "a/b"}) {
    ProgramRun bad = mcp({"--data-dir", data(), "--db", name});
    EXPECT_EQ(bad.status, 1) << name;
    EXPECT_EQ(lastLine(bad.err), "error: BadPathName") << name << bad.err;
  }
}

// Where the memory goes is said in full, and a folder that cannot be made says why and
// how to choose another.
TEST_F(McpProgramE2e, TheDataFolderIsNamedInFullAndOneThatCannotBeMadeSaysWhy) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  // No --data-dir: mcp_memory in the working folder.
  ProgramRun here = mcp({}, ping);
  EXPECT_EQ(here.status, 0) << here.err;
  const std::string folder = (dir_ / "mcp_memory").string();
  // The line end is part of the search, so a longer path that merely begins with this folder does
  // not match.
  EXPECT_NE(here.err.find("info(mcp): KorvaneDB local engine initialized at " + folder + "\n"),
            std::string::npos)
      << here.err;
  EXPECT_NE(here.err.find("info(mcp): Memory database 'default' is kept in " + folder + "/default"),
            std::string::npos)
      << here.err;

  // Below a file, no folder can be made.
  std::ofstream(dir_ / "plain") << "x";
  // The path is given relative to the working folder, yet the message expected below holds it in
  // full.
  ProgramRun below = mcp({"--data-dir", "plain/memory"}, ping);
  EXPECT_EQ(below.status, 1);
  EXPECT_EQ(below.out, "");
  EXPECT_EQ(lastLine(below.err), "error: NotDir") << below.err;
  EXPECT_NE(below.err.find("error(mcp): The data folder " + (dir_ / "plain" / "memory").string() +
                           " cannot be made: error.NotDir; start with --data-dir <folder> to "
                           "keep the memory in another folder"),
            std::string::npos)
      << below.err;

  // Started from / by an ordinary user, as a host may start it: nothing can be made there.
  std::filesystem::path launcher = program_;
  std::vector<std::string> args;
  // Root could create a folder in /, so the refusal would not happen. The server is then started
  // through setpriv with user and group 65534 and no supplementary groups; otherwise it is started
  // directly with no arguments.
  if (::geteuid() == 0) {
    auto setpriv = onPath("setpriv");
    if (!setpriv)
      GTEST_SKIP() << "running as root without setpriv: the ordinary user's start is not tried";
    launcher = *setpriv;
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", program_.string()};
  }
  // Calls runProgram directly because mcp() sets the working folder to dir_. With / as the working
  // folder and no --data-dir, the default becomes /mcp_memory.
  ProgramRun root = runProgram(launcher, args, {.workingDirectory = "/", .input = ping});
  EXPECT_EQ(root.status, 1) << root.err;
  EXPECT_EQ(root.out, "");
  EXPECT_EQ(lastLine(root.err), "error: AccessDenied") << root.err;
  EXPECT_NE(root.err.find("error(mcp): The data folder /mcp_memory cannot be made: "
                          "error.AccessDenied; start with --data-dir <folder> to keep the memory "
                          "in another folder"),
            std::string::npos)
      << root.err;
  EXPECT_FALSE(fs::exists("/mcp_memory"));
}

TEST_F(McpProgramE2e, LinesThatUsedToGoUnansweredOrTooFar) {
  // The part of the answer that follows the id; the check at the end puts the id "big" in front of
  // it.
  const std::string tooLong =
      R"(,"error":{"code":-32600,"message":"Invalid Request: message longer than 67108864 bytes"}})";
  std::string input =
      // A lone surrogate escape: valid JSON, refused with its own id.
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_save","arguments":{"name":"A\ud800","type":"t"}}})"
      "\n"
      // No arguments at all: the call with {}.
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"memory_save"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"memory_save","arguments":{"name":"Ann","type":"person"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"memory_list"}})"
      "\n"
      // A type that is no string is refused, not taken for no type.
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"memory_list","arguments":{"type":5}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"memory_list","arguments":{"type":null}}})"
      "\n";
  // A line past the limit, its id early: answered, and the next line still is.
  input +=
      R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"memory_save","arguments":{"name":"B","type":"t","body":")";
  // The body alone is 64 * 1024 * 1024 = 67108864 bytes, exactly the limit named in the message,
  // so the JSON around it takes the line past the limit.
  input.append(67'108'864, 'x');
  input += "\"}}}\n";
  input += R"({"jsonrpc":"2.0","id":7,"method":"ping"})"
           "\n";

  // Moved, since the input is over 64 MiB and is not needed again.
  ProgramRun run = mcp({"--data-dir", data()}, std::move(input));
  EXPECT_EQ(run.status, 0) << run.err;
  const auto out = linesOf(run.out);
  // One answer for each line, in input order: ids 1 to 6, then "big", then 7. That makes out[6]
  // the answer to the long line and out[7] the proof that reading resumed after it.
  ASSERT_EQ(out.size(), 8u) << run.out;
  EXPECT_EQ(
      out[0],
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: a string holds an unpaired surrogate escape"}})");
  // The missing name comes back as a tool result with isError set, unlike the protocol error with
  // code -32602 for the surrogate above.
  EXPECT_EQ(
      out[1],
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"error\": \"Missing 'name' argument\"}"}],"isError":true}})");
  // The name array closes right after Ann, so neither of the two refused saves left an entry. This
  // also stands in for a check of out[2], the answer to Ann's save.
  EXPECT_TRUE(out[3].starts_with(
      R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"{\"results\":[{\"name\":[\"Ann\"])"))
      << out[3];
  // The id is the index plus one: out[4] answers id 5, whose type is a number, and out[5] answers
  // id 6, whose type is null. Both get the same refusal.
  for (std::size_t i : {4u, 5u}) {
    EXPECT_EQ(
        out[i],
        R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
            R"(,"result":{"content":[{"type":"text","text":"{\"error\": \"'type' must be a string\"}"}],"isError":true}})");
  }
  EXPECT_EQ(out[6], R"({"jsonrpc":"2.0","id":"big")" + tooLong);
  EXPECT_EQ(out[7], R"({"jsonrpc":"2.0","id":7,"result":{}})");
}

class McpSdkE2e : public McpProgramE2e {
 protected:
  void SetUp() override {
    McpProgramE2e::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function, so without this check the
    // set-up would carry on after a skip.
    if (IsSkipped()) return;
    McpSdkClient sdk = findMcpSdkClient({"mcp-sdk-script"});
    // Must come before files[0] is read: when the script's flag is missing, findMcpSdkClient
    // returns early with an empty files list and only the reason set.
    if (!sdk.skip.empty()) GTEST_SKIP() << sdk.skip;
    node_ = sdk.node;
    modules_ = sdk.modules;
    script_ = sdk.files[0];
  }

  fs::path node_;
  fs::path modules_;
  fs::path script_;
};

TEST_F(McpSdkE2e, TheOfficialClientTalksToTheServer) {
  // The script receives the server's path and the data folder as arguments and is left to start
  // the server itself. NODE_PATH lets node find the SDK in a modules folder that need not be near
  // the script.
  ProgramRun run =
      runProgram(node_, {script_.string(), program_.string(), data()},
                 {.environment = {"NODE_PATH=" + (modules_ / "node_modules").string()}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Catches a script that prints a failure but still exits with 0.
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace korvane::e2e
