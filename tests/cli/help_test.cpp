/*
 * Pins the exact text of help and usage errors and the rule behind name suggestions. printUsage
 * lays out one command, printProgramHelp a program with its own command and a list of others.
 * printUsageError frames a message with "error: " and a hint, and reportUnknownCommand words one
 * such message, with a suggestion if a known name is close enough. Expected texts are compared
 * whole, so a change in spacing or section order fails too.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::cli {
namespace {

TEST(PrintUsageTest, EverySectionInOrderWithComputedColumn) {
  const CommandShape shape{
      .name = "load",
      .description = "Load a file",
      .flags = {{.name = "file",
                 .value_name = "path",
                 .help = "Input",
                 .short_letter = 'f',
                 .required = true},
                {.name = "quiet", .help = "Say less"}},
      .arguments = {{.name = "db", .help = "Database", .required = true},
                    {.name = "label", .help = "Label"}},
      .examples = {"tool load -f a.csv local", "tool load --file=b.csv x"},
      .environment = {{"TOOL_HOME", "Home folder"}, {"TOOL_DEBUG", "Any value turns on tracing"}},
      .footer = "See the manual.",
      .accepts_extra_arguments = true,
      .has_version = true,
  };
  // Only the flag section is padded to a shared column. Argument and environment entries get two
  // blanks after the name whatever its length, so <db> and <label> do not line up.
  std::string out;
  printUsage(out, "tool", shape);
  // "-f, --file <path>" is 17 wide, so help texts start at column 21.
  EXPECT_EQ(out,
            "Load a file\n"
            "\n"
            "Usage: tool load [flags] <db> [label] ...\n"
            "\n"
            "Arguments:\n"
            "  <db>  Database\n"
            "  <label>  Label\n"
            "\n"
            "Flags:\n"
            "  -f, --file <path>  Input (required)\n"
            "  --quiet            Say less\n"
            "  -v, --version      Print the version\n"
            "  -h, --help         Show this help\n"
            "\n"
            "Examples:\n"
            "  tool load -f a.csv local\n"
            "  tool load --file=b.csv x\n"
            "\n"
            "Environment:\n"
            "  TOOL_HOME  Home folder\n"
            "  TOOL_DEBUG  Any value turns on tracing\n"
            "\n"
            "See the manual.\n");
}

// Empty sections are left out, but Flags stays because help is listed even for a shape without
// flags. The usage line has no [flags] in that case. The column follows the widest row: 14 without
// the version row, 17 with it.
TEST(PrintUsageTest, CommandWithoutFlagsStillListsHelpAndVersion) {
  std::string plain;
  printUsage(plain, "tool", CommandShape{.name = "ping", .description = "Ping"});
  EXPECT_EQ(plain,
            "Ping\n\nUsage: tool ping\n\nFlags:\n"
            "  -h, --help  Show this help\n");

  std::string versioned;
  printUsage(versioned, "tool", CommandShape{.description = "Tool", .has_version = true});
  EXPECT_EQ(versioned,
            "Tool\n\nUsage: tool\n\nFlags:\n"
            "  -v, --version  Print the version\n"
            "  -h, --help     Show this help\n");
}

TEST(PrintProgramHelpTest, CommandsArePaddedAndDescriptionsShareAColumn) {
  const CommandShape own{.description = "Serve",
                         .flags = {{.name = "port", .value_name = "n", .help = "Port"}}};
  const std::vector<CommandEntry> commands = {{"go", "Go somewhere"},
                                              {"fifteen-letters", "Long name"}};
  std::string out;
  // Each block has its own width: the usage lines are padded to the 22 bytes of "tool <command>
  // [flags]", the command names to the 15 of "fifteen-letters", the flag rows to 10.
  printProgramHelp(
      out, {.title = "The tool", .program = "tool", .own_command = &own, .commands = commands});
  EXPECT_EQ(out,
            "The tool\n\n"
            "Usage: tool [flags]            Serve\n"
            "       tool <command> [flags]  Run a command (`tool help <command>` for its flags)\n"
            "\nCommands:\n"
            "  go               Go somewhere\n"
            "  fifteen-letters  Long name\n"
            "\nFlags:\n"
            "  --port <n>  Port\n"
            "  -h, --help  Show this help\n");
}

TEST(PrintUsageErrorTest, HintNamesTheCommandWhenThereIsOne) {
  StringIo io;
  printUsageError(io, "korvanedb", "csv-import", "unknown flag --bogus");
  printUsageError(io, "korvanedb", "", "unknown command 'xyz'");
  EXPECT_EQ(io.err,
            "error: unknown flag --bogus\nRun 'korvanedb csv-import --help' for usage.\n"
            "error: unknown command 'xyz'\nRun 'korvanedb --help' for usage.\n");
}

TEST(PrintUsageErrorTest, TextOverTheBufferIsNotWrittenAtAll) {
  // "error: " + message + "\nRun 'p --help' for usage.\n" is 7 + m + 27 bytes.
  StringIo fits;
  // 990 bytes of message give 7 + 990 + 27 = 1024, which is still written; the 991 below make
  // 1025, and then not even a cut-off text appears.
  printUsageError(fits, "p", "", std::string(1024 - 34, 'x'));
  EXPECT_EQ(fits.err.size(), 1024u);
  StringIo over;
  printUsageError(over, "p", "", std::string(1024 - 33, 'x'));
  EXPECT_EQ(over.err, "");
}

struct SuggestCase {
  const char* label;
  std::vector<std::string_view> candidates;
  std::string typed;
  std::optional<std::string_view> expected;
};

// Typed lengths 8, 9 and 12 accept at most 2, 3 and 4 edits, a third of the length rounded down.
// Short names get more than that: an empty one still finds "db" at distance 2, though not "port"
// at 4.
TEST(SuggestClosestNameTest, ThresholdGrowsWithTheTypedLength) {
  // At 64 bytes a name is scored 99 whatever the real distance, so even a typed name equal to its
  // candidate gets no suggestion.
  const std::string long64(64, 'a');
  // "ab" and "ac" are both one insertion away from "a", so the order of the candidates decides
  // which is returned.
  const std::vector<SuggestCase> cases = {
      {"no candidates", {}, "port", std::nullopt},
      {"length 8, distance 2", {"abcdefgh"}, "abcdefXY", "abcdefgh"},
      {"length 8, distance 3", {"abcdefgh"}, "abcdeXYZ", std::nullopt},
      {"length 9, distance 3", {"abcdefghi"}, "abcdefXYZ", "abcdefghi"},
      {"length 9, distance 4", {"abcdefghi"}, "abcdeWXYZ", std::nullopt},
      {"length 12, distance 4", {"abcdefghijkl"}, "abcdefghWXYZ", "abcdefghijkl"},
      {"length 12, distance 5", {"abcdefghijkl"}, "abcdefgVWXYZ", std::nullopt},
      {"insertion and deletion cost one each", {"data-dir"}, "dtaa-dir", "data-dir"},
      {"case is significant", {"port"}, "PORT", std::nullopt},
      {"lowest score wins", {"bind", "bound", "bin"}, "bin", "bin"},
      {"tie goes to the earlier candidate",
       {"graphson-import", "graphson-export"},
       "graphson-xport",
       "graphson-export"},
      {"tie goes to the earlier candidate (2)", {"ab", "ac"}, "a", "ab"},
      {"empty typed name scores by length", {"config", "db"}, "", "db"},
      {"empty typed name, nothing short", {"config", "port"}, "", std::nullopt},
      {"candidate of 64 bytes scores 99", {long64}, long64.substr(0, 63), std::nullopt},
      {"typed name of 64 bytes scores 99 everywhere", {"a", long64}, long64, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(suggestClosestName(c.candidates, c.typed), c.expected);
  }
}

// "csv-imprt" has 9 bytes and lacks one letter, well within the 3 edits allowed; "xyz" shares no
// letter with either command.
TEST(ReportUnknownCommandTest, SuggestsOnlyANearCommand) {
  const std::vector<std::string_view> commands = {"csv-import", "service"};
  EXPECT_EQ(reportUnknownCommand(commands, "csv-imprt"),
            "unknown command 'csv-imprt' (did you mean 'csv-import'?)");
  EXPECT_EQ(reportUnknownCommand(commands, "xyz"), "unknown command 'xyz'");
}

}  // namespace
}  // namespace korvane::cli
