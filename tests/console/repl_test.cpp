// The read-eval-print loop with scripted input lines: statements across lines,
// prompts, commands, history entries, and how failures end or do not end the loop.

#include "console/repl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/console/console_harness.h"
#include "tests/console/fake_peer.h"

namespace korvane::console::testing {
namespace {

using values::GremlinValue;

constexpr const char* kBannerTail = "Type Gremlin, or \\? for help.\n";

// Answers a script with the script's text as a string result; "fail" gets an error
// frame, "page" a result and a page pause, then (asked again) a result and the end,
// "drop" a closed connection.
FakeTeskServer::Reply echoReply() {
  // The counter is held by pointer, so copies of the lambda share it and the const call operator
  // can still change it. Even requests for a page get the paused half, odd ones the rest.
  auto pages = std::make_shared<int>(0);
  return [pages](const QueryFrame& frame) -> std::string {
    // The loop ends each line with a newline, so the scripts are compared with theirs.
    if (frame.script == "fail\n") return errorFrame("UnexpectedToken") + endFrame();
    if (frame.script == "page\n") {
      if ((*pages)++ % 2 == 0) return resultFrame(GremlinValue::ofInt(1)) + teskFrame(7, "");
      return resultFrame(GremlinValue::ofInt(2)) + endFrame();
    }
    // Three bytes are less than a frame header, so the console meets the end of the stream in the
    // middle of a frame.
    if (frame.script == "drop\n") return "TES";
    // Database and script come back together, so the shown text alone proves which database a
    // statement ran against.
    return resultFrame(GremlinValue::ofString(frame.db + "|" + frame.script)) + endFrame();
  };
}

TEST(ReplStatementTest, CompletenessFollowsQuotesAndBrackets) {
  struct Case {
    const char* text;
    bool complete;
  };
  // Brackets count outside quotes only, and a closing one too many still counts as complete. A
  // backslash escapes inside quotes: in 'a\' the second quote is text, so the string stays open.
  // Outside quotes it means nothing, and \( opens a bracket. A doubled quote closes the string and
  // opens it again. Blank text is not a statement.
  const Case cases[] = {
      {"g.V()\n", true},
      {"g.V(\n", false},
      {"g.V(\n).count()\n", true},
      {")\n", true},
      {"g.V().has('name', 'it''s')\n", true},
      {"g.V().has('a\\')b')\n", true},
      {"g.V().has('a\\'\n", false},
      {"g.V().has(\"(\")\n", true},
      {"g.V().has(\"x\\\"(\")\n", true},
      {"g.V() \\(\n", false},
      {"'open\n", false},
      {"[{(\n)}]\n", true},
      {"   \n", false},
      {"\n\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(statementComplete(c.text), c.complete) << c.text;
}

TEST(ReplStatementTest, PromptsAndHistoryPath) {
  EXPECT_EQ(composePrompt("mydb", false), "mydb> ");
  EXPECT_EQ(composePrompt("mydb", true), "mydb...> ");
  // A prompt may have 96 characters. A name of 94 fits with "> ", and one of 91 with the longer
  // "...> "; one character more and the fixed name takes over, without the continuation dots.
  EXPECT_EQ(composePrompt(std::string(94, 'n'), false), std::string(94, 'n') + "> ");
  EXPECT_EQ(composePrompt(std::string(95, 'n'), false), "korvanedb> ");
  EXPECT_EQ(composePrompt(std::string(91, 'n'), true), std::string(91, 'n') + "...> ");
  EXPECT_EQ(composePrompt(std::string(92, 'n'), true), "korvanedb> ");

  std::map<std::string, std::string> vars;
  ConsoleEnvironment env;
  env.getEnv = [&](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  EXPECT_EQ(historyPath(env), "");
  vars["USERPROFILE"] = "/u";
  EXPECT_EQ(historyPath(env), "/u/.korvane/console_history");
  vars["HOME"] = "/h/";
  EXPECT_EQ(historyPath(env), "/h//.korvane/console_history");
  // An empty HOME counts as unset, so USERPROFILE is used again.
  vars["HOME"] = "";
  EXPECT_EQ(historyPath(env), "/u/.korvane/console_history");
  vars["HOME"] = std::string(486, 'h');
  // The part after the home has 25 characters, so 486 gives 511, the longest path accepted. With
  // 487 the result is empty: a HOME that is too long does not fall back to USERPROFILE, which is
  // still set here.
  EXPECT_EQ(historyPath(env).size(), 511u);
  vars["HOME"] = std::string(487, 'h');
  EXPECT_EQ(historyPath(env), "");
}

class ReplTest : public ::testing::Test {
 protected:
  // Queues the lines in the harness's editor and runs the console against the fixture's server.
  // Input ends when the lines run out, so a test needs no \q. Lines the loop does not take stay in
  // the editor.
  ConsoleRun run(std::vector<std::string> lines, std::vector<std::string> extraArgs = {}) {
    for (auto& line : lines) console.editor()->lines.push_back(line);
    std::vector<std::string> args = {"--remote", server.target()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return console.run(args);
  }
  // The default argument is the text shown when no database was named.
  std::string banner(const std::string& db = "the server's default") {
    return "tesk 3.0.2 \u2014 connected to " + server.target() + " (db: " + db + ")\n" +
           kBannerTail;
  }

  // Declared before the console, so it is destroyed after it.
  FakeTeskServer server{echoReply()};
  ConsoleHarness console;
};

TEST_F(ReplTest, StatementsCommandsAndPrompts) {
  std::string t = server.target();
  ConsoleRun r = run({"", "   ", "g.V(", "", "\\q", ").count()", "\\use  mydb ", "g.V()  ", "\\?",
                      "\\zz", "\\q now", "\\use", "\\use\tx", " \\q "});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, banner() +
                       "[0] \"|g.V(\n\n\\q\n).count()\n\"\n"
                       "-- using db 'mydb'\n"
                       "[0] \"mydb|g.V()  \n\"\n"
                       "  \\q               quit\n"
                       "  \\use <db>        switch target database\n"
                       "  \\connect <name>  reconnect using a profile from "
                       "~/.korvane/console.yaml\n"
                       "  \\?               this help\n"
                       "-- unrecognized command '\\zz', try \\?\n"
                       "-- unrecognized command '\\q now', try \\?\n"
                       "-- unrecognized command '\\use', try \\?\n"
                       "-- unrecognized command '\\use\tx', try \\?\n");
  auto queries = server.queries();
  ASSERT_EQ(queries.size(), 2u);
  // The pending lines are joined as typed, each with its newline, and reach the server as one
  // script.
  EXPECT_EQ(queries[0].script, "g.V(\n\n\\q\n).count()\n");
  EXPECT_EQ(queries[1].db, "mydb");
  const auto& editor = *console.editor();
  // There is one prompt for each of the 14 lines. Until a database is chosen the prompt shows the
  // target, and the dots appear only while a statement is pending.
  EXPECT_EQ(editor.prompts,
            (std::vector<std::string>{t + "> ", t + "> ", t + "> ", t + "...> ", t + "...> ",
                                      t + "...> ", t + "> ", "mydb> ", "mydb> ", "mydb> ", "mydb> ",
                                      "mydb> ", "mydb> ", "mydb> "}));
  // A statement makes one entry however many lines it took. Entries are trimmed, though the script
  // sent keeps its trailing spaces, and blank lines leave none. Commands are kept, unknown ones
  // and \q too.
  EXPECT_EQ(editor.history,
            (std::vector<std::string>{"g.V(\n\n\\q\n).count()", "\\use  mydb", "g.V()", "\\?",
                                      "\\zz", "\\q now", "\\use", "\\use\tx", "\\q"}));
  EXPECT_EQ(editor.historyFile, console.home().string() + "/.korvane/console_history");
  EXPECT_EQ(editor.historyMax, 1000);
  EXPECT_TRUE(std::filesystem::is_directory(console.home() / ".korvane"));
}

TEST_F(ReplTest, EndOfInputDropsAPendingStatement) {
  ConsoleRun r = run({"g.V(", "'unclosed"}, {"--db="});
  EXPECT_EQ(r.status, 0);
  // At the end of input the loop prints a newline to leave the prompt's line; after \q, as the
  // test above shows, it does not. The empty --db= counts as no database.
  EXPECT_EQ(r.err, banner() + "\n");
  EXPECT_TRUE(server.queries().empty());
  // An entry is made when a statement is complete, so a dropped one leaves no trace.
  EXPECT_TRUE(console.editor()->history.empty());
}

TEST_F(ReplTest, FailedStatementIsReportedAndTheLoopGoesOn) {
  // A server's error ends just the statement and the loop goes on, while a broken connection ends
  // the loop with status 1. Numbers start at [0] for each statement but run on over the two pages
  // of "page".
  ConsoleRun r = run({"fail", "page", "g.V()", "drop", "never sent"}, {"-d", "g"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, banner("g") +
                       "ERROR: UnexpectedToken\n"
                       "statement failed: error.RemoteQueryFailed\n"
                       "[0] 1\n"
                       "[1] 2\n"
                       "[0] \"g|g.V()\n\"\n"
                       "connection error: error.EndOfStream\n");
  // "page" went twice: its second page was asked for.
  EXPECT_EQ(server.queries().size(), 5u);
  // The last line is still in the queue, so the loop stopped without asking for more input.
  EXPECT_EQ(console.editor()->lines.front(), "never sent");
}

TEST_F(ReplTest, LongEntriesAreCutAndLongNamesFallBackInThePrompt) {
  std::string longLine = "g.V().has('" + std::string(5000, 'x') + "')";
  ConsoleRun r = run({longLine, "\\use " + std::string(95, 'd'), "g"});
  EXPECT_EQ(r.status, 0);
  // The line has 11 + 5000 + 2 = 5013 characters; its entry keeps the first 4095.
  EXPECT_EQ(console.editor()->history[0], longLine.substr(0, 4095));
  EXPECT_EQ(console.editor()->prompts.back(), "korvanedb> ");
}

TEST_F(ReplTest, HistoryNeedsAHome) {
  console.setEnv("HOME", std::nullopt);
  ConsoleRun r = run({"g"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(console.editor()->historyFile, "");
  // This HOME would make a path of 512 characters, one too many. The loop then runs without a
  // history file, just as it does with no home at all.
  console.setEnv("HOME", std::string(487, 'h'));
  r = run({"g"});
  EXPECT_EQ(console.editor()->historyFile, "");
}

TEST_F(ReplTest, ConnectSwitchesServersOnlyWhenEverythingWorks) {
  FakeTeskServer other(echoReply());
  console.writeProfiles("profiles:\n  other:\n    remote: " + other.target() +
                        "\n    db: odb\n  dead:\n    remote: tcp://127.0.0.1:0\n");
  // Both failures come first and are followed by "g", which must still reach the first server
  // under its own database. The spaces and the tab around the profile name are ignored.
  ConsoleRun r =
      run({"\\connect nope", "\\connect dead", "g", "\\connect  other\t", "g2", "\\use x", "g3"},
          {"-d", "first"});
  EXPECT_EQ(r.status, 0);
  std::string path = console.home().string() + "/.korvane/console.yaml";
  // A profile that cannot be loaded gives two lines, the loader's message and the loop's own, and
  // one that loads but does not connect gives a single line. The last newline is the end of input.
  EXPECT_EQ(r.err, banner("first") + "error(console): no profile named 'nope' in " + path + "\n" +
                       "-- connect failed: error.ProfileNotFound\n"
                       "-- connect to profile 'dead' failed: error.ConnectionRefused\n"
                       "[0] \"first|g\n\"\n"
                       "-- connected to profile 'other' (" +
                       other.target() + ")\n" +
                       "[0] \"odb|g2\n\"\n"
                       "-- using db 'x'\n"
                       "[0] \"x|g3\n\"\n"
                       "\n");
  EXPECT_EQ(server.queries().size(), 1u);
  EXPECT_EQ(other.queries().size(), 2u);
  // Prompt 4 belongs to the fifth line, "g2", the first one read after the switch.
  EXPECT_EQ(console.editor()->prompts[4], "odb> ");
}

TEST_F(ReplTest, ConnectToAProfileWithoutDatabaseShowsItsName) {
  FakeTeskServer other(echoReply());
  console.writeProfiles("profiles:\n  other:\n    remote: " + other.target() + "\n");
  ConsoleRun r = run({"\\connect other", "g"}, {"--db", "first"});
  EXPECT_EQ(r.status, 0);
  // The database given by --db belonged to the old connection and is not carried over. With none
  // in the profile the query has an empty name, and the prompt takes the profile's.
  EXPECT_EQ(other.queries().at(0).db, "");
  EXPECT_EQ(console.editor()->prompts[1], "other> ");
}

}  // namespace
}  // namespace korvane::console::testing
