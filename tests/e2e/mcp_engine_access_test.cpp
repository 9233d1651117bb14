// korvanedb-mcp reaching engines other than its own, and serving its own: --remote
// against a running korvanedb, and --serve-port read by tesk and by raw TESK frames.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "support/child_process.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kLines = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                           "\n"
                           R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                           "\n"
                           R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
                           "\n";

class McpAccessE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      mcp_ = programPath("korvanedb-mcp");
      korvanedb_ = programPath("korvanedb");
      tesk_ = programPath("tesk");
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "needs --korvanedb-mcp, --korvanedb and --tesk";
    }
  }

  ProgramRun mcp(std::vector<std::string> args, std::string input = kLines,
                 std::vector<std::string> environment = {}) {
    return runProgram(mcp_, args,
                      {.workingDirectory = dir_.path(),
                       .input = std::move(input),
                       .environment = std::move(environment)});
  }

  std::unique_ptr<ServerProcess> startServer() {
    auto server = std::make_unique<ServerProcess>(
        korvanedb_,
        std::vector<std::string>{"--data-dir", (dir_ / "s").string(), "--port", "0", "--no-socket"},
        dir_.path());
    port_ = server->waitListening();
    EXPECT_NE(port_, 0) << server->err();
    return server;
  }

  korvane::testing::TempDir dir_;
  std::filesystem::path mcp_;
  std::filesystem::path korvanedb_;
  std::filesystem::path tesk_;
  std::uint16_t port_ = 0;
};

TEST_F(McpAccessE2e, RemoteAnswersAsLocalAndWarnsOfPlaintext) {
  auto server = startServer();
  const std::string remote = "tcp://127.0.0.1:" + std::to_string(port_);
  ProgramRun local = mcp({"--data-dir", (dir_ / "m").string()});
  ProgramRun over = mcp({"--data-dir", (dir_ / "m2").string(), "--remote", remote});
  EXPECT_EQ(over.status, 0) << over.err;
  EXPECT_EQ(over.out, local.out);
  EXPECT_NE(over.err.find("warning(mcp): --remote tcp:// connects in plaintext; put a "
                          "TLS-terminating reverse proxy in front of the target if this crosses "
                          "an untrusted network"),
            std::string::npos)
      << over.err;
  EXPECT_EQ(over.err.find("mcp_hello failed"), std::string::npos) << over.err;
  // Nothing of the local engine was opened.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "m2" / "default"));

  ProgramRun named = mcp({"--remote", "tcp://localhost:" + std::to_string(port_)});
  EXPECT_NE(named.status, 0);
  EXPECT_NE(named.err.find("error(mcp): cannot parse IP address 'localhost' \xE2\x80\x94 hostname "
                           "resolution not yet supported; use an IP"),
            std::string::npos)
      << named.err;
}

// The memory tools, each over its main paths and a failure, as one session.
std::string memoryToolCalls() {
  struct Call {
    const char* tool;
    const char* arguments;
  };
  const std::string longBody(5000, 'x');
  const std::vector<Call> calls = {
      {"memory_save", R"({"name":"Ada","type":"person","body":"wrote the first program"})"},
      {"memory_save", R"({"name":"O'Neil \"Jr\"","type":"person","body":"caf\u00e9"})"},
      {"memory_save_batch",
       R"({"entities":[{"name":"Engine","type":"machine","body":"analytical"},)"
       R"({"name":"Babbage","type":"person"}],)"
       R"("relations":[{"source":"Ada","target":"Engine","relation":"programmed"}]})"},
      {"memory_relate", R"({"source":"Babbage","target":"Engine","relation":"designed"})"},
      {"memory_relate", R"({"source":"Ada","target":"Nobody","relation":"knows"})"},
      {"memory_search", R"({"query":"Ada"})"},
      {"memory_search", R"({"query":"Neil"})"},
      {"memory_list", R"({"type":"person"})"},
      {"memory_list", R"({})"},
      {"memory_edges", R"({"name":"Engine","direction":"both"})"},
      {"memory_edges", R"({"name":"Ada","direction":"out","relation":"programmed"})"},
      {"memory_context", R"({"name":"Ada"})"},
      {"memory_context", R"({"name":"Nobody"})"},
      // Access counts that differ, so the ranking is decided by the counts.
      {"memory_context", R"({"name":"O'Neil \"Jr\""})"},
      {"memory_context", R"({"name":"O'Neil \"Jr\""})"},
      {"memory_hottest", R"({"n":2})"},
      {"memory_supersede", R"({"name":"Babbage","type":"inventor"})"},
      {"memory_relabel", R"({"name":"Engine","label":"Machine"})"},
      {"memory_unrelate", R"({"source":"Ada","target":"Engine","relation":"programmed"})"},
      {"memory_edges", R"({"name":"Ada"})"},
      {"memory_forget", R"({"name":"O'Neil \"Jr\""})"},
      {"memory_forget", R"({"name":"Nobody"})"},
      {"memory_list", R"({})"},
      {"memory_save", R"({"name":1})"},
  };
  std::string lines;
  int id = 1;
  for (const Call& call : calls) {
    lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
             R"(,"method":"tools/call","params":{"name":")" + call.tool + R"(","arguments":)" +
             call.arguments + "}}\n";
  }
  // A body long enough to be stored in pieces, read back whole.
  lines +=
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
      R"(,"method":"tools/call","params":{"name":"memory_save","arguments":{"name":"Long","type":"t","body":")" +
      longBody + "\"}}}\n";
  lines +=
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
      R"(,"method":"tools/call","params":{"name":"memory_context","arguments":{"name":"Long"}}})"
      "\n";
  return lines;
}

TEST_F(McpAccessE2e, EveryMemoryToolAnswersOverRemoteAsOnTheLocalEngine) {
  auto server = startServer();
  const std::string remote = "tcp://127.0.0.1:" + std::to_string(port_);
  const std::string calls = memoryToolCalls();
  // Both runs read one fixed clock (the program's test hook), so that the stamps and
  // the hotness scores agree to the byte.
  const std::vector<std::string> fixedNow = {"KORVANE_TEST_FIXED_NOW_MS=1700000000000"};
  ProgramRun local = mcp({"--data-dir", (dir_ / "m").string()}, calls, fixedNow);
  ProgramRun over =
      mcp({"--data-dir", (dir_ / "m2").string(), "--remote", remote}, calls, fixedNow);
  ASSERT_EQ(local.status, 0) << local.err;
  ASSERT_EQ(over.status, 0) << over.err;
  // Line by line, so a difference names its call.
  std::istringstream localLines(local.out);
  std::istringstream remoteLines(over.out);
  std::string expected;
  std::string got;
  int count = 0;
  while (std::getline(localLines, expected)) {
    ASSERT_TRUE(std::getline(remoteLines, got)) << "missing reply to: " << expected;
    EXPECT_EQ(got, expected);
    ++count;
  }
  EXPECT_FALSE(std::getline(remoteLines, got)) << got;
  EXPECT_EQ(count, 26);
}

TEST_F(McpAccessE2e, ARestartedServerIsReachedAgainByTheNextCall) {
  const std::uint16_t port = korvane::testing::freeLoopbackPort();
  const std::vector<std::string> serverArgs = {"--data-dir", (dir_ / "s").string(), "--port",
                                               std::to_string(port), "--no-socket"};
  auto server = std::make_unique<ServerProcess>(korvanedb_, serverArgs, dir_.path());
  ASSERT_EQ(server->waitListening(), port) << server->err();
  korvane::testing::ChildProcess mcp(mcp_, {"--remote", "tcp://127.0.0.1:" + std::to_string(port)},
                                     {.workingDirectory = dir_.path()},
                                     korvane::testing::ChildProcess::Collect::kOutputAndError,
                                     /*withInput=*/true);
  mcp.write(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_save","arguments":{"name":"Ada","type":"person"}}})"
      "\n");
  ASSERT_TRUE(mcp.waitForOutput(R"("id":1,"result")")) << mcp.output();

  server.reset();
  server = std::make_unique<ServerProcess>(korvanedb_, serverArgs, dir_.path());
  ASSERT_EQ(server->waitListening(), port) << server->err();
  mcp.write(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"memory_context","arguments":{"name":"Ada"}}})"
      "\n");
  ASSERT_TRUE(mcp.waitForOutput(R"("id":2,"result")")) << mcp.output();
  const std::string out = mcp.output();
  EXPECT_NE(out.find("warning(mcp): --remote: connection lost ("), std::string::npos) << out;
  EXPECT_NE(out.find("info(mcp): --remote: reconnected to tcp://127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << out;
  // What the first server stored is read through the second.
  EXPECT_NE(out.find("person", out.find(R"("id":2,"result")")), std::string::npos) << out;
  mcp.closeInput();
  EXPECT_EQ(mcp.waitExit(), 0);
}

TEST_F(McpAccessE2e, ServePortIsReadByTeskAndAnswersMcpHello) {
  const std::uint16_t port = korvane::testing::freeLoopbackPort();
  korvane::testing::ChildProcess mcp(
      mcp_, {"--data-dir", (dir_ / "m").string(), "--serve-port", std::to_string(port)},
      {.workingDirectory = dir_.path()}, korvane::testing::ChildProcess::Collect::kErrorOnly,
      /*withInput=*/true);
  ASSERT_TRUE(mcp.waitForOutput("info(mcp): Native protocol listening on 127.0.0.1:" +
                                std::to_string(port) + " for database 'default'"))
      << mcp.output();
  const std::string remote = "tcp://127.0.0.1:" + std::to_string(port);

  // tesk reaches the memory database (it has no users) with the data folder's token.
  std::ifstream tokenFile(dir_ / "m" / "mcp_serve.token");
  std::string token;
  std::getline(tokenFile, token);
  const std::vector<std::string> withToken = {"KORVANEDB_PASSWORD=" + token};
  ProgramRun add = runProgram(
      tesk_, {"--remote", remote, "--user", "token", "g.addV('Root').property('name','a')"},
      {.workingDirectory = dir_.path(), .environment = withToken});
  EXPECT_EQ(add.status, 0) << add.err;
  ProgramRun count =
      runProgram(tesk_, {"--remote", remote, "--user", "token", "g.V().hasLabel('Root').count()"},
                 {.workingDirectory = dir_.path(), .environment = withToken});
  EXPECT_EQ(count.status, 0) << count.err;
  // tesk prints its results on standard error.
  EXPECT_NE(count.err.find("[0] 1"), std::string::npos) << count.err;

  // The raw greeting: an empty result, then end.
  auto client = TeskClient::connectTcp(port);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->sendRaw(std::string("TESK\x03\x0c", 6) + std::string(22, '\0')));
  auto first = client->read();
  auto second = client->read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->type, kResult);
  EXPECT_EQ(first->payload, "");
  EXPECT_EQ(second->type, kEnd);

  // The server goes when the program ends, cleanly and without waiting for the
  // client, which stays connected until the server closes it.
  mcp.closeInput();
  EXPECT_EQ(mcp.waitExit(), 0);
  EXPECT_TRUE(client->closedByServer());
  EXPECT_NE(mcp.output().find("korvanedb_stop_serving: stopped (clean=true)"), std::string::npos)
      << mcp.output();
}

}  // namespace
}  // namespace korvane::e2e
