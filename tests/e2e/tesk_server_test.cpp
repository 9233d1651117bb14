// The tesk console against a real korvanedb server: a script from the command line,
// over TCP and over the local socket, and a session fed from standard input.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_fixture.h"
#include "e2e/server_process.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

using TeskRun = testing::ProgramRun;

// Runs tesk with `input` on standard input and HOME set to `home`.
TeskRun runTesk(const std::filesystem::path& tesk, const std::vector<std::string>& args,
                const std::string& input, const std::filesystem::path& home) {
  return testing::runProgram(tesk, args,
                             {.input = input, .environment = {"HOME=" + home.string()}});
}

class TeskServerTest : public ServerFixture {
 protected:
  void SetUp() override {
    if (!findTesk()) GTEST_SKIP() << "no --tesk=<path> given";
    startServer({"--socket", socket()});
  }

  TeskRun tesk(std::vector<std::string> args, const std::string& input = "") {
    return runTesk(tesk_, args, input, dir_.path());
  }
  std::string socket() const { return (dir_ / "k.sock").string(); }
  std::string remote() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
};

TEST_F(TeskServerTest, ScriptPrintsItsResultsAndExitsZero) {
  TeskRun add = tesk({"--socket", socket(), "g.addV('person').property('name','ann')"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_TRUE(add.err.starts_with("[0] vertex(")) << add.err;
  EXPECT_TRUE(add.err.ends_with(", label=\"person\")\n")) << add.err;
  EXPECT_EQ(add.out, "");

  TeskRun names = tesk({"--remote", remote(), "g.V().values('name')"});
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.err, "[0] \"ann\"\n");

  TeskRun other = tesk({"--remote", remote(), "-d", "other", "g.V().count()"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err, "[0] 0\n");
}

// A set result reaches the console as a set, not as null.
// The server pages a result of more than 5,000 values; tesk asks for every page and
// prints the whole result.
TEST_F(TeskServerTest, AResultOfSeveralPagesPrintsWhole) {
  TeskRun add =
      tesk({"--remote", remote(), "g.inject(1).repeat(addV('bulk')).times(6001).count()"});
  ASSERT_EQ(add.status, 0) << add.err;
  TeskRun all = tesk({"--remote", remote(), "g.V().hasLabel('bulk').id()"});
  EXPECT_EQ(all.status, 0) << all.err.substr(all.err.size() > 300 ? all.err.size() - 300 : 0);
  EXPECT_TRUE(all.err.starts_with("[0] ")) << all.err.substr(0, 100);
  EXPECT_NE(all.err.find("\n[6000] "), std::string::npos);
  EXPECT_EQ(all.err.find("[6001] "), std::string::npos);
  EXPECT_EQ(all.err.find("ERROR"), std::string::npos);
  EXPECT_EQ(all.err.find("error"), std::string::npos);
}

TEST_F(TeskServerTest, SetResultsPrintAsSets) {
  TeskRun set = tesk({"--remote", remote(), "g.inject([1, 2, 2]).merge(['a'])"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "[0] set[\n  1,\n  2,\n  \"a\"\n]\n");
}

TEST_F(TeskServerTest, BadScriptPrintsTheErrorNameAndExitsOne) {
  TeskRun bad = tesk({"--remote", remote(), "g.V(.count()"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("ERROR: ")) << bad.err;
  EXPECT_TRUE(bad.err.ends_with("\nerror(console): script execution failed: RemoteQueryFailed\n"))
      << bad.err;
}

// Names that would not read back as what they are (white space at an end, a
// right-to-left override) are refused by the server and make no folder, over the
// local socket and over TCP alike.
TEST_F(TeskServerTest, DatabaseNamesThatDoNotReadAsWrittenAreRefused) {
  for (const std::string name : {" ", "local ",
                                 "\u202e"
                                 "evil",
                                 "\u200blocal"}) {
    for (const std::vector<std::string>& target :
         {std::vector<std::string>{"--socket", socket()}, {"--remote", remote()}}) {
      std::vector<std::string> args = target;
      args.insert(args.end(), {"-d", name, "g.addV('x')"});
      TeskRun run = tesk(args);
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("BadPathName"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / name));
  }
  // A name with a space inside is an ordinary name.
  TeskRun spaced = tesk({"--socket", socket(), "-d", "my db", "g.addV('x').count()"});
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "my db"));
}

TEST_F(TeskServerTest, SessionFromStandardInputGoesOnAfterAFailedStatement) {
  TeskRun run = tesk({"--remote", remote()},
                     "g.addV('a')\ng.V(\n).count()\nbad(\n)\n\\use mydb\ng.V().count()\n\\q\n");
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expectedStart = "tesk 3.0.2 \u2014 connected to " + remote() +
                              " (db: the server's default)\nType Gremlin, or \\? for help.\n";
  EXPECT_TRUE(run.err.starts_with(expectedStart)) << run.err;
  EXPECT_NE(run.err.find("\n[0] 1\nERROR: "), std::string::npos) << run.err;
  EXPECT_TRUE(
      run.err.ends_with("statement failed: error.RemoteQueryFailed\n-- using db 'mydb'\n[0] 0\n"))
      << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir_ / ".korvane" / "console_history"));
}

}  // namespace
}  // namespace korvane::e2e
