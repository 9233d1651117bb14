// The built tesk program, run as a user runs it: a script from the command line, a
// loop fed from a pipe, and a loop typed into a terminal (a pseudo-terminal), with
// the history kept from one run to the next.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"
#include "tests/console/fake_peer.h"

namespace korvane::console::testing {
namespace {

using values::GremlinValue;

using korvane::testing::ProgramRun;

// Runs tesk with `args`, `input` on standard input, and HOME set to `home`.
ProgramRun runTesk(const std::vector<std::string>& args, const std::string& input,
                   const std::string& home) {
  // HOME decides where the program keeps its history, so a temporary directory as home keeps a
  // test apart from the other tests and from the account that runs them.
  return korvane::testing::runProgram(KORVANE_TESK_PATH, args,
                                      {.input = input, .environment = {"HOME=" + home}});
}

FakeTeskServer::Reply teskEchoReply() {
  return [](const QueryFrame& frame) -> std::string {
    // A script from the command line arrives as "fail" and one from the loop as "fail" with a
    // newline; comparing just the start covers both.
    if (frame.script.starts_with("fail")) return errorFrame("UnexpectedToken") + endFrame();
    return resultFrame(GremlinValue::ofString(frame.script)) + endFrame();
  };
}

TEST(TeskProgramTest, ScriptFromTheCommandLine) {
  korvane::testing::TempDir home;
  FakeTeskServer server(teskEchoReply());
  // With a script as argument the program runs it and exits without a banner or a loop. The echoed
  // text shows that no newline was added to the script.
  ProgramRun ok = runTesk({"--remote", server.target(), "g.V().count()"}, "", home.str());
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(ok.err, "[0] \"g.V().count()\"\n");

  ProgramRun bad = runTesk({"--remote", server.target(), "fail"}, "", home.str());
  // A failed script sets the exit status, unlike a failed statement in the loop. The first line is
  // the server's text, the second the program's own.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "ERROR: UnexpectedToken\nerror(console): script execution failed: RemoteQueryFailed\n");

  // The program takes one script, so the second word is a usage error, with status 2 to tell it
  // from a script that failed.
  ProgramRun usage = runTesk({"a", "b"}, "", home.str());
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "error: unexpected argument 'b'\nRun 'tesk --help' for usage.\n");
}

// A server that answers a date: the console reads the new kind and shows its text.
TEST(TeskProgramTest, ADateIsShownAsItsText) {
  korvane::testing::TempDir home;
  FakeTeskServer server([](const QueryFrame&) -> std::string {
    // The date is wrapped in a list, so it also has to be decoded as a member of another value.
    return resultFrame(GremlinValue::ofList({GremlinValue::ofDate(1690934400000)})) + endFrame();
  });
  ProgramRun run = runTesk({"--remote", server.target(), "g.inject(datetime())"}, "", home.str());
  EXPECT_EQ(run.status, 0) << run.err;
  // The list's brackets stand around the date, so the test looks for a part of the output. The
  // instant is a whole minute, and the text then leaves out the seconds.
  EXPECT_NE(run.err.find("2023-08-02T00:00Z"), std::string::npos) << run.err;
}

TEST(TeskProgramTest, LoopFedFromAPipe) {
  korvane::testing::TempDir home;
  FakeTeskServer server(teskEchoReply());
  // The first two lines make one statement. The failed statement and the unknown command stand in
  // the middle, so the lines after them prove that the loop went on.
  ProgramRun run = runTesk({"--remote", server.target()},
                           "g.V(\n).count()\n\\use mydb\nfail\n\\zz\ng.E()\n\\q\n", home.str());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  // The whole output is compared, so it also shows that no prompt is printed and no input echoed
  // when the input is a pipe. The status above is 0 although a statement failed.
  EXPECT_EQ(run.err, "tesk 3.0.2 \u2014 connected to " + server.target() +
                         " (db: the server's default)\n"
                         "Type Gremlin, or \\? for help.\n"
                         "[0] \"g.V(\n).count()\n\"\n"
                         "-- using db 'mydb'\n"
                         "ERROR: UnexpectedToken\n"
                         "statement failed: error.RemoteQueryFailed\n"
                         "-- unrecognized command '\\zz', try \\?\n"
                         "[0] \"g.E()\n\"\n");
  auto queries = server.queries();
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[2].db, "mydb");
  // The history is saved for piped input too, not just for a terminal.
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".korvane" / "console_history"));
}

// A tesk running in a pseudo-terminal with HOME set to `home`.
class Terminal : public korvane::testing::PseudoTerminal {
 public:
  Terminal(const std::vector<std::string>& args, const std::string& home)
      : PseudoTerminal(KORVANE_TESK_PATH, args, {"HOME=" + home}) {}
};

TEST(TeskProgramTest, TypedInATerminalWithHistoryAcrossRuns) {
  korvane::testing::TempDir home;
  FakeTeskServer server(teskEchoReply());
  const std::string prompt = server.target() + "> ";
  // The sequence a terminal sends for the up arrow key.
  const std::string up = "\x1b[A";
  {
    Terminal terminal({"--remote", server.target()}, home.str());
    // Each input waits for the text that must come before it. Without the waits the keys could
    // arrive before the program is ready to read them.
    ASSERT_TRUE(terminal.waitFor("Type Gremlin, or \\? for help.")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    // The Enter key of a terminal sends \r, not \n.
    terminal.type("g.V().count()\r");
    // The [0] and the quote belong to the result. Waiting for the query's text alone would already
    // match the echo of the typed line.
    ASSERT_TRUE(terminal.waitFor("[0] \"g.V().count()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("g.E()\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"g.E()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    // Up twice recalls the first query.
    terminal.type(up + up + "\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"g.V().count()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("\\q\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.seen();
  }
  auto queries = server.queries();
  ASSERT_EQ(queries.size(), 3u);
  // A recalled line is sent like a typed one, with its newline added again, and the history holds
  // it without one.
  EXPECT_EQ(queries[2].script, "g.V().count()\n");

  // A new run starts with the history of the last: up once is \q, twice g.V().count().
  {
    Terminal terminal({"--remote", server.target()}, home.str());
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type(up + up + "\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"g.V().count()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("\x04");  // end of input
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.seen();
  }
  // The same server served both runs: three queries from the first and one from the second.
  ASSERT_EQ(server.queries().size(), 4u);
  EXPECT_EQ(server.queries()[3].script, "g.V().count()\n");
  auto mode = std::filesystem::status(home.path() / ".korvane").permissions();
  // The directory is open to its owner and to no one else, since the history holds the queries
  // that were typed. The mask leaves just the read, write and execute bits to compare.
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(TeskProgramTest, PasswordTypedAtTheTerminalIsNeitherShownNorKept) {
  korvane::testing::TempDir home;
  FakeTeskServer server([](const QueryFrame& frame) -> std::string {
    // Byte 5 of the header is the frame type, and type 10 is the login, which the server answers
    // before it sees a query.
    if (frame.header[5] == 10) {
      // The login holds an empty field, the user and the password, with a NUL before each of the
      // last two: 1 + 3 + 1 + 6 = 11 bytes. The length is given because the literal starts with a
      // NUL.
      if (frame.script == std::string("\0ann\0s3cret", 11)) return teskFrame(5, "") + endFrame();
      // The refusal is an error frame with no end frame after it, so the program has to give up on
      // the error alone.
      return errorFrame("Unauthorized");
    }
    return resultFrame(GremlinValue::ofString(frame.script)) + endFrame();
  });
  const std::string prompt = server.target() + "> ";
  {
    // A user without a password on the command line makes the program ask for one before the loop
    // starts.
    Terminal terminal({"--remote", server.target(), "--user", "ann"}, home.str());
    ASSERT_TRUE(terminal.waitFor("Password for ann: ")) << terminal.seen();
    terminal.typeUnseen("s3cret\r");
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("g.V()\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"g.V()")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor(prompt)) << terminal.seen();
    terminal.type("\\q\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.seen();
    // All that the terminal showed is searched, from the password prompt to the exit, so an echo
    // at any moment would be found.
    EXPECT_EQ(terminal.seen().find("s3cret"), std::string::npos) << terminal.seen();
  }
  auto frames = server.queries();
  // One login and one query: the login is sent first and is not repeated for the statement.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].script, std::string("\0ann\0s3cret", 11));
  // The first program has exited by now, so the file holds what it saved. Finding the query proves
  // that the history was written, without which the missing password would prove nothing.
  std::ifstream history(home.path() / ".korvane" / "console_history");
  std::stringstream kept;
  kept << history.rdbuf();
  EXPECT_NE(kept.str().find("g.V()"), std::string::npos) << kept.str();
  EXPECT_EQ(kept.str().find("s3cret"), std::string::npos) << kept.str();

  // A wrong password is refused clearly and ends the program.
  Terminal terminal({"--remote", server.target(), "--user", "ann", "g.V()"}, home.str());
  ASSERT_TRUE(terminal.waitFor("Password for ann: ")) << terminal.seen();
  terminal.typeUnseen("guess\r");
  ASSERT_TRUE(terminal.waitFor("ERROR: Unauthorized")) << terminal.seen();
  // A refused login ends the run with status 1, the same as a script that fails.
  EXPECT_EQ(terminal.exitStatus(), 1) << terminal.seen();
  EXPECT_EQ(terminal.seen().find("guess"), std::string::npos) << terminal.seen();
  // The terminal echoes again once the prompt is over.
  EXPECT_TRUE(terminal.echoes());
}

}  // namespace
}  // namespace korvane::console::testing
