// Gremlin over WebSocket against the built server with real clients: the official
// Gremlin JavaScript driver (installed by the test set-up with npm, pinned by the
// package-lock beside its script) and tesk --remote ws://.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_fixture.h"
#include "e2e/server_process.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "support/modern_graph.h"
#include "support/temp_dir.h"
#include "support/test_layout.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash goes in ahead of the character it escapes, so a"b leaves as a\"b. Control
    // characters pass unchanged, so the scripts must hold none for the result to be valid JSON.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

class GremlinDriverE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path modules;
    try {
      modules = programPath("gremlin-js");
      script_ = programPath("gremlin-js-script");
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "no --gremlin-js=<folder> given";
    }
    auto node = onPath("node");
    if (!node)
      GTEST_SKIP() << "node is not installed (scripts/deps installs it): driver test skipped";
    node_ = *node;
    // The folder can exist with the install unfinished, so the package's own package.json is
    // looked for.
    if (!fs::exists(modules / "node_modules" / "gremlin" / "package.json")) {
      GTEST_SKIP() << "the gremlin npm package is not installed in " << modules
                   << " (npm ci failed or npm is missing): driver test skipped";
    }
    modules_ = modules;
  }

  void addUsers() {
    // The registry is a local and is released on return, before the server process opens the same
    // folder. A failed ASSERT leaves this helper alone; the test body runs on.
    auto registry =
        storage::Registry::init((dir_ / "data").string(), std::uint64_t{1} << 30, std::nullopt);
    ASSERT_TRUE(registry.has_value());
    (*registry)->newDatabaseLayout = korvane::testing::testLayout();
    auto service = (*registry)->initDatabase("local");
    ASSERT_TRUE(service.has_value());
    ASSERT_TRUE((*service)->backend().addUser("boss", "boss-pw", storage::kCapabilityAdmin));
    ASSERT_TRUE((*service)->backend().addUser("reader", "reader-pw", storage::kCapabilityRead));
  }

  korvane::testing::TempDir dir_;
  fs::path node_;
  fs::path modules_;
  fs::path script_;
};

TEST_F(GremlinDriverE2e, OfficialJavaScriptDriverReadsEveryResult) {
  addUsers();
  std::vector<std::string> args = {"--data-dir", (dir_ / "data").string(),  "--port", "0",
                                   "--socket",   (dir_ / "k.sock").string()};
  ServerProcess server(programPath("korvanedb"), args, dir_.path());
  const std::uint16_t port = server.waitListening();
  ASSERT_NE(port, 0) << server.err();

  const fs::path scripts = dir_ / "modern.json";
  {
    // The enclosing block ends the stream's life, which flushes and closes the file before node
    // reads it.
    std::ofstream out(scripts);
    out << "[";
    bool first = true;
    for (const std::string& s : korvane::testing::modernGraphScripts()) {
      out << (first ? "" : ",") << jsonString(s);
      first = false;
    }
    out << "]";
  }
  // NODE_PATH lets the script load the package although node_modules does not lie beside it.
  ProgramRun run =
      runProgram(node_, {script_.string(), std::to_string(port), scripts.string()},
                 {.environment = {"NODE_PATH=" + (modules_ / "node_modules").string()}});
  EXPECT_EQ(run.status, 0) << run.out << run.err << "\nserver:\n" << server.err();
  // Status 0 alone would also fit a script that ended before its checks.
  EXPECT_NE(run.out.find("all checks passed"), std::string::npos) << run.out << run.err;
}

class WsTeskServerTest : public ServerFixture {
 protected:
  void SetUp() override {
    if (!findTesk()) GTEST_SKIP() << "no --tesk=<path> given";
    startServer({"--socket", socketPath()});
  }
  // HOME points into the test's folder, which keeps the user's own home settings out of the run.
  ProgramRun tesk(const std::vector<std::string>& args) {
    return runProgram(tesk_, args, {.environment = {"HOME=" + dir_.str()}});
  }
  std::string target() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/gremlin"; }
};

TEST_F(WsTeskServerTest, TeskConsoleRunsQueriesOverWebSocket) {
  ProgramRun add = tesk({"--remote", target(), "g.addV('person').property('name','ann')"});
  EXPECT_EQ(add.status, 0) << add.err;
  ProgramRun names = tesk({"--remote", target(), "g.V().values('name')"});
  EXPECT_EQ(names.status, 0) << names.err;
  // The whole error stream is compared: one row, numbered from 0, holding the vertex the first run
  // added.
  EXPECT_EQ(names.err, "[0] \"ann\"\n");
  ProgramRun bad = tesk({"--remote", target(), "g.V(.count()"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("ERROR: ")) << bad.err;
}

}  // namespace
}  // namespace korvane::e2e
