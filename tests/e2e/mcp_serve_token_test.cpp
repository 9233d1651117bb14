// korvanedb-mcp --serve-port over a memory database without accounts: every client
// logs in as user "token" with the data folder's access token, which the program
// keeps in a file only its owner can read; tesk and korvanedb-mcp --remote present
// it, and guessing it is as slow as guessing a password.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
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
using korvane::testing::ChildProcess;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class McpServeTokenE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      mcp_ = programPath("korvanedb-mcp");
      tesk_ = programPath("tesk");
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "needs --korvanedb-mcp and --tesk";
    }
    data_ = dir_ / "m";
    tokenFile_ = data_ / "mcp_serve.token";
  }

  // Starts korvanedb-mcp serving its memory on a free port; null (after a failed
  // expectation) when it did not listen.
  std::unique_ptr<ChildProcess> serve() {
    port_ = korvane::testing::freeLoopbackPort();
    auto run = std::make_unique<ChildProcess>(
        mcp_,
        std::vector<std::string>{"--data-dir", data_.string(), "--serve-port",
                                 std::to_string(port_)},
        korvane::testing::ProgramOptions{.workingDirectory = dir_.path()},
        ChildProcess::Collect::kErrorOnly, /*withInput=*/true);
    if (!run->waitForOutput("info(mcp): Native protocol listening on 127.0.0.1:" +
                            std::to_string(port_))) {
      ADD_FAILURE() << run->output();
      return nullptr;
    }
    return run;
  }

  void stop(ChildProcess& run) {
    run.closeInput();
    EXPECT_EQ(run.waitExit(), 0) << run.output();
  }

  std::string remote() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  ProgramRun tesk(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    std::vector<std::string> all = {"--remote", remote()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(tesk_, all,
                      {.workingDirectory = dir_.path(), .environment = std::move(environment)});
  }

  korvane::testing::TempDir dir_;
  std::filesystem::path mcp_;
  std::filesystem::path tesk_;
  std::filesystem::path data_;
  std::filesystem::path tokenFile_;
  std::uint16_t port_ = 0;
};

TEST_F(McpServeTokenE2e, OnlyTheTokenLetsTeskIn) {
  auto run = serve();
  ASSERT_TRUE(run);
  EXPECT_NE(run->output().find("has no accounts; clients log in as user 'token' with the token "
                               "in " +
                               tokenFile_.string()),
            std::string::npos)
      << run->output();

  struct stat st{};
  ASSERT_EQ(::stat(tokenFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string token = trimmed(readFile(tokenFile_));
  EXPECT_EQ(token.size(), 64u);
  // The token never reaches the log.
  EXPECT_EQ(run->output().find(token), std::string::npos);

  // Without a login, or with a wrong token, nothing is read or written.
  ProgramRun open = tesk({"g.addV('Planted')"});
  EXPECT_NE(open.status, 0);
  EXPECT_NE(open.err.find("Unauthorized"), std::string::npos) << open.err;
  std::string wrong = token;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  ProgramRun guessed =
      tesk({"--user", "token", "g.addV('Planted')"}, {"KORVANEDB_PASSWORD=" + wrong});
  EXPECT_NE(guessed.status, 0);
  EXPECT_NE(guessed.err.find("Unauthorized"), std::string::npos) << guessed.err;

  ProgramRun count = tesk({"--user", "token", "g.V().count()"}, {"KORVANEDB_PASSWORD=" + token});
  EXPECT_EQ(count.status, 0) << count.err;
  EXPECT_NE(count.err.find("[0] 0"), std::string::npos) << count.err;
  stop(*run);

  // The next run keeps the token, so a client that read it once stays able to log in.
  auto again = serve();
  ASSERT_TRUE(again);
  EXPECT_EQ(trimmed(readFile(tokenFile_)), token);
  stop(*again);
}

TEST_F(McpServeTokenE2e, WrongTokensAreSpacedAndTheConnectionClosedAfterFive) {
  auto run = serve();
  ASSERT_TRUE(run);
  const std::string token = trimmed(readFile(tokenFile_));
  auto client = TeskClient::connectTcp(port_);
  ASSERT_TRUE(client);

  // Before a login every request is refused.
  auto refused = client->query("g.V().count()");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(errorValue(refused.front()), "Unauthorized");

  const std::string wrong(token.size(), 'f');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    auto answer = client->authenticate("token", wrong);
    ASSERT_EQ(answer.size(), 1u) << "attempt " << i;
    EXPECT_EQ(errorValue(answer.front()), "Unauthorized");
  }
  // Each failure on a connection doubles its next wait: 100 + 200 + 400 + 800 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(client->closedByServer());

  // The right token on a new connection is let in.
  auto owner = TeskClient::connectTcp(port_);
  ASSERT_TRUE(owner);
  auto granted = owner->authenticate("token", token);
  ASSERT_FALSE(granted.empty());
  EXPECT_EQ(granted.back().type, kEnd);
  auto counted = owner->query("g.V().count()");
  ASSERT_FALSE(counted.empty());
  EXPECT_EQ(longValue(counted.front()), 0);
  stop(*run);
}

TEST_F(McpServeTokenE2e, RemotePresentsTheTokenFromItsFile) {
  auto run = serve();
  ASSERT_TRUE(run);
  const std::string save =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_save","arguments":{"name":"Ada","type":"person","body":"wrote the first program"}}})"
      "\n";
  auto mcpRemote = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--data-dir", (dir_ / "other").string(), "--remote", remote()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(mcp_, args, {.workingDirectory = dir_.path(), .input = save});
  };

  ProgramRun with = mcpRemote({"--remote-token-file", tokenFile_.string()});
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_NE(with.out.find("Entity saved."), std::string::npos) << with.out;
  EXPECT_EQ(with.out.find("Unauthorized"), std::string::npos) << with.out;
  ProgramRun read = tesk({"--user", "token", "g.V().has('name','Ada').count()"},
                         {"KORVANEDB_PASSWORD=" + trimmed(readFile(tokenFile_))});
  EXPECT_NE(read.err.find("[0] 1"), std::string::npos) << read.err;

  // Without the token its tools reach nothing.
  ProgramRun without = mcpRemote({});
  EXPECT_NE(without.out.find("Unauthorized"), std::string::npos) << without.out;

  // A token file holding another token ends the start by name.
  const std::filesystem::path stale = dir_ / "stale.token";
  {
    std::ofstream out(stale);
    out << std::string(64, 'a') << "\n";
  }
  std::filesystem::permissions(
      stale, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ProgramRun wrong = mcpRemote({"--remote-token-file", stale.string()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("error: Unauthorized"), std::string::npos) << wrong.err;

  // A token file others may read is no secret: refused before any connection.
  std::filesystem::permissions(stale, std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  ProgramRun exposed = mcpRemote({"--remote-token-file", stale.string()});
  EXPECT_EQ(exposed.status, 1);
  EXPECT_NE(exposed.err.find("error: TokenFileNotPrivate"), std::string::npos) << exposed.err;
  stop(*run);
}

TEST_F(McpServeTokenE2e, AnExposedTokenFileRefusesTheStartAndAMalformedOneIsReplaced) {
  std::filesystem::create_directories(data_);
  {
    std::ofstream out(tokenFile_);
    out << std::string(64, 'b') << "\n";
  }
  std::filesystem::permissions(tokenFile_, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write |
                                               std::filesystem::perms::others_read);
  const std::vector<std::string> args = {"--data-dir", data_.string(), "--serve-port",
                                         std::to_string(korvane::testing::freeLoopbackPort())};
  ProgramRun exposed = runProgram(mcp_, args, {.workingDirectory = dir_.path()});
  EXPECT_EQ(exposed.status, 1);
  EXPECT_NE(exposed.err.find("error: TokenFileNotPrivate"), std::string::npos) << exposed.err;
  // Left as the owner made it: replacing it would hide that it was seen.
  EXPECT_EQ(trimmed(readFile(tokenFile_)), std::string(64, 'b'));

  // A private file whose token is well formed is taken as it is.
  std::filesystem::permissions(tokenFile_, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::remove);
  auto run = serve();
  ASSERT_TRUE(run);
  EXPECT_EQ(trimmed(readFile(tokenFile_)), std::string(64, 'b'));
  stop(*run);

  // One that holds no token of this program gets a new one.
  {
    std::ofstream out(tokenFile_, std::ios::trunc);
    out << "short\n";
  }
  auto renewed = serve();
  ASSERT_TRUE(renewed);
  const std::string token = trimmed(readFile(tokenFile_));
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, "short");
  struct stat st{};
  ASSERT_EQ(::stat(tokenFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  stop(*renewed);
}

}  // namespace
}  // namespace korvane::e2e
