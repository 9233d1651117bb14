/*
 * Runs parseFlags over three command shapes, with parse() giving each call a fresh StringIo. A
 * result without a value means the program should stop with the code in error(), and the text is
 * already written by then. Usage errors go to err with code 2, while help and version go to out
 * with code 0. A result with a value holds the flags in command-line order plus the positionals,
 * and hasFlag, flagValue and flagValues read it by flag name.
 */
#include "cli/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::cli {
namespace {

// A command shaped like the programs' import commands: long and short flags, a
// required flag, retired names, no positional arguments.
const CommandShape& copyCommand() {
  // Positions in this table matter: a parsed value names its flag by index, so the order test
  // expects 2 for db and 5 for yes, and a flag inserted above them shifts those numbers. Since
  // --output is required, a line meant to parse must carry it.
  static const CommandShape shape{
      .name = "copy",
      .description = "Copy things",
      .flags =
          {
              {.name = "config", .value_name = "file", .help = "Fleet configuration file"},
              {.name = "data-dir", .value_name = "dir", .help = "Database data directory"},
              {.name = "db", .value_name = "name", .help = "Database name", .short_letter = 'd'},
              {.name = "port", .value_name = "n", .help = "Port"},
              {.name = "bind", .value_name = "addr", .help = "Address"},
              {.name = "yes", .help = "Confirm", .short_letter = 'y'},
              {.name = "no-wal", .help = "Disable WAL"},
              {.name = "file", .value_name = "path", .help = "Input", .short_letter = 'f'},
              {.name = "tag", .value_name = "", .help = "Empty value name"},
              {.name = "output",
               .value_name = "path",
               .help = "Output",
               .short_letter = 'o',
               .required = true},
          },
      .retired_flags = {{"--db-path", "--data-dir"}, {"-c", "--config"}},
      .has_version = true,
  };
  return shape;
}

// A command with one optional argument and no version.
const CommandShape& serviceCommand() {
  static const CommandShape shape{
      .name = "service",
      .description = "Install or run a managed service",
      .flags = {{.name = "yes", .help = "Confirm", .short_letter = 'y'}},
      .arguments = {{.name = "action", .help = "install"}},
  };
  return shape;
}

// The program's own command: empty name, so hints name no command.
const CommandShape& ownCommand() {
  static const CommandShape shape{
      .description = "Start it",
      .flags = {{.name = "port", .value_name = "n", .help = "Port"}},
      .arguments = {{.name = "source", .help = "Where from", .required = true},
                    {.name = "target", .help = "Where to"}},
      .has_version = true,
  };
  return shape;
}

struct Parsed {
  StringIo io;
  ParseResult result;
};

// args is gone once this returns while the tests go on reading the result, so the result must own
// its text.
Parsed parse(const CommandShape& shape, std::vector<std::string> args,
             std::optional<std::string_view> version = "3.0.2") {
  Parsed run;
  run.result = parseFlags(run.io, "prog", version, shape, args);
  return run;
}

struct UsageCase {
  const char* label;
  const CommandShape& (*shape)();
  std::vector<std::string> args;
  const char* message;
};

TEST(ParseFlagsTest, UsageErrorsPrintOneMessageAndTheHintAndExitTwo) {
  // Words are taken left to right and the first error ends the parse. Required flags are checked
  // after that, so "--dtaa-dir=x" without -o reports the unknown flag, not the missing --output.
  // In "-yd" the y is boolean, so the rest counts as an attached value and the message quotes the
  // whole word.
  const std::vector<UsageCase> cases = {
      {"unknown long flag with suggestion",
       copyCommand,
       {"--dtaa-dir", "x", "-o", "o"},
       "unknown flag --dtaa-dir (did you mean --data-dir?)"},
      {"suggestion ignores the attached value",
       copyCommand,
       {"--dtaa-dir=x"},
       "unknown flag --dtaa-dir (did you mean --data-dir?)"},
      {"unknown long flag far from every name",
       copyCommand,
       {"--zzzzzzzzzzzz"},
       "unknown flag --zzzzzzzzzzzz"},
      {"short forms never get a suggestion", copyCommand, {"-q"}, "unknown flag -q"},
      {"retired long flag", copyCommand, {"--db-path=/x"}, "--db-path was renamed to --data-dir"},
      {"retired short flag", copyCommand, {"-c", "x"}, "-c was renamed to --config"},
      {"retired short flag only as a bare word", copyCommand, {"-cfile"}, "unknown flag -cfile"},
      {"value flag as the last word",
       copyCommand,
       {"-o", "o", "--port"},
       "--port needs a value <n>"},
      {"short value flag as the last word",
       copyCommand,
       {"-o", "o", "-d"},
       "-d needs a value <name>"},
      {"empty value name still takes a value",
       copyCommand,
       {"-o", "o", "--tag"},
       "--tag needs a value <>"},
      {"boolean long flag with a value",
       copyCommand,
       {"--no-wal=1"},
       "--no-wal does not take a value"},
      {"boolean long flag with an empty value",
       copyCommand,
       {"--no-wal="},
       "--no-wal does not take a value"},
      {"short letters do not cluster", copyCommand, {"-yd"}, "-yd does not take a value"},
      {"required flag missing", copyCommand, {"--db", "x"}, "missing required flag --output"},
      {"version request met in order after an error",
       copyCommand,
       {"--bogus", "--version"},
       "unknown flag --bogus"},
      {"help after -- is positional",
       copyCommand,
       {"-o", "o", "--", "--help"},
       "unexpected argument '--help'"},
      {"too many arguments", serviceCommand, {"install", "now"}, "unexpected argument 'now'"},
      {"-v without a version is a lookup", serviceCommand, {"-v"}, "unknown flag -v"},
      {"--version without a version is a lookup",
       serviceCommand,
       {"--version"},
       "unknown flag --version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Parsed run = parse(c.shape(), c.args);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(), 2);
    // An empty command name would leave two blanks between "prog" and "--help" here, so ownCommand
    // does not fit this table and has its own test below.
    EXPECT_EQ(run.io.err, std::string("error: ") + c.message + "\nRun 'prog " +
                              std::string(c.shape().name) + " --help' for usage.\n");
    EXPECT_EQ(run.io.out, "");
  }
}

TEST(ParseFlagsTest, OwnCommandHintNamesNoCommand) {
  Parsed run = parse(ownCommand(), {});
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error(), 2);
  EXPECT_EQ(run.io.err, "error: missing argument <source>\nRun 'prog --help' for usage.\n");
}

TEST(ParseFlagsTest, HelpWinsOverEveryErrorOnTheLine) {
  // Help takes effect even where ordinary parsing would not see a flag: in "--port -h" the second
  // word would otherwise become the value of --port, as "--bind" does in the order test.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--bogus", "--help"}, {"--port", "-h"}, {"-q", "-h"}, {"--help", "--", "x"}}) {
    Parsed run = parse(copyCommand(), args);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(), 0);
    EXPECT_EQ(run.io.out.rfind("Copy things\n\nUsage: prog copy [flags]\n", 0), 0u);
    EXPECT_EQ(run.io.err, "");
  }
}

TEST(ParseFlagsTest, VersionPrintsOnStandardOutput) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-v"}, {"--version=x"}, {"-vx"}, {"-o", "o", "--version"}}) {
    Parsed run = parse(copyCommand(), args);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(), 0);
    EXPECT_EQ(run.io.out, "3.0.2\n");
  }
  // has_version is still set here, so -v is accepted and a missing version prints "unknown". That
  // differs from serviceCommand, where it is not set and -v is an unknown flag. A version of 127
  // bytes is printed, one of 128 is replaced.
  EXPECT_EQ(parse(copyCommand(), {"-v"}, std::nullopt).io.out, "unknown\n");
  EXPECT_EQ(parse(copyCommand(), {"-v"}, std::string(127, 'x')).io.out,
            std::string(127, 'x') + "\n");
  EXPECT_EQ(parse(copyCommand(), {"-v"}, std::string(128, 'x')).io.out, "unknown\n");
}

TEST(ParseFlagsTest, ValuesKeepCommandLineOrderAndTheirExactText) {
  // Eleven words give eight values, since -f, --port and -o each take the word after them. Only
  // the first = splits a word, so "--config=a=b" keeps "a=b". The "--" taken by -o also satisfies
  // the required flag.
  Parsed run = parse(copyCommand(), {"--db=", "-ffile.csv", "-f", "other.csv", "--port", "--bind",
                                     "-o", "--", "--yes", "-y", "--config=a=b"});
  ASSERT_TRUE(run.result.has_value()) << run.io.err;
  const ParsedArgs& args = *run.result;
  ASSERT_EQ(args.values.size(), 8u);
  EXPECT_EQ(args.values[0].flag, 2u);
  EXPECT_EQ(args.values[0].value, "");  // present and empty
  EXPECT_EQ(args.values[1].value, "file.csv");
  EXPECT_EQ(args.values[2].value, "other.csv");
  EXPECT_EQ(args.values[3].value, "--bind");  // the next word is taken verbatim
  EXPECT_EQ(args.values[4].value, "--");
  EXPECT_EQ(args.values[5].flag, 5u);
  // No value at all marks a boolean flag, unlike the empty string that "--db=" left in values[0].
  EXPECT_FALSE(args.values[5].value.has_value());
  EXPECT_EQ(args.values[6].flag, 5u);
  EXPECT_EQ(args.values[7].value, "a=b");
  EXPECT_TRUE(args.positionals.empty());  // the "--" was -o's value, not the separator
}

TEST(ParseFlagsTest, PositionalsIncludeEverythingAfterTheSeparator) {
  // "-" fills source and "--port" fills target, so "-h" is one argument too many; the separator
  // itself is not counted.
  Parsed run = parse(ownCommand(), {"-", "--", "--port", "-h"});
  // "-h" after "--" is not a help request either.
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.io.err, "error: unexpected argument '-h'\nRun 'prog --help' for usage.\n");

  Parsed ok = parse(ownCommand(), {"-", "--port", "1", "--", "--port"});
  ASSERT_TRUE(ok.result.has_value()) << ok.io.err;
  // The same word is a flag before the separator and a positional after it.
  EXPECT_EQ(ok.result->positionals, (std::vector<std::string>{"-", "--port"}));
  EXPECT_EQ(flagValue(*ok.result, "port"), "1");
}

TEST(ParseFlagsTest, LookupsReadTheLastOccurrenceAndWalkRepeats) {
  Parsed run = parse(copyCommand(), {"-d", "one", "--db=two", "-y", "-o", "x"});
  ASSERT_TRUE(run.result.has_value()) << run.io.err;
  const ParsedArgs& args = *run.result;
  // flagValue gives the last occurrence, flagValues all of them in order. An empty flagValue can
  // mean a boolean flag or one that was not passed, so presence has to be asked through hasFlag.
  EXPECT_EQ(flagValue(args, "db"), "two");
  EXPECT_EQ(flagValues(args, "db"), (std::vector<std::string_view>{"one", "two"}));
  EXPECT_TRUE(hasFlag(args, "yes"));
  EXPECT_FALSE(flagValue(args, "yes").has_value());  // boolean flags carry no value
  EXPECT_FALSE(hasFlag(args, "no-wal"));
  EXPECT_FALSE(flagValue(args, "port").has_value());
}

TEST(ParseFlagsDeathTest, LookupOfAFlagTheTableLacksStopsTheProcess) {
  // The empty line parses because the action argument is optional. A flag that is in the table but
  // not on the line reads as absent; a name that is not in the table ends the process, so callers
  // must ask only for flags their shape declares. EXPECT_DEATH runs each lookup in a child process
  // and matches its error output.
  Parsed run = parse(serviceCommand(), {});
  ASSERT_TRUE(run.result.has_value());
  EXPECT_DEATH(hasFlag(*run.result, "port"), "cli: command 'service' has no flag 'port'");
  EXPECT_DEATH(flagValue(*run.result, "db"), "cli: command 'service' has no flag 'db'");
}

}  // namespace
}  // namespace korvane::cli
