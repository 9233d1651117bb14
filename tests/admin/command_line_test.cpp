// The entry of korvanedb-admin: help, version, usage errors, the command word, the
// password sources, the confirmation and the map size.

#include <gtest/gtest.h>

#include "admin/admin_commands.h"
#include "admin/admin_harness.h"
#include "admin/password.h"
#include "admin/server_signal.h"

namespace korvane::admin {
namespace {

// An empty command line and a bare -h are equivalent: both exit 0 and print the general help on
// standard output, so neither counts as a usage error.
TEST(AdminCommandLine, HelpAndVersion) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-h"}}) {
    auto run = runAdmin(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with(
        "KorvaneDB database administration\n\nUsage: korvanedb-admin <command> [flags]\n\n"
        "Commands:\n  add           Create a user, database, or index\n"))
        << run.out;
    EXPECT_NE(run.out.find("\n  create-index  Build Layout B property indexes offline\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("\n  copy          Copy a database\n"), std::string::npos);
  }
  auto version = runAdmin({"-v"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "korvanedb-admin 3.0.2\n");

  // With -h in front, the command word still selects whose help is shown, the same as writing the
  // flag after the command.
  auto addHelp = runAdmin({"-h", "add"});
  EXPECT_EQ(addHelp.status, 0);
  EXPECT_TRUE(
      addHelp.out.starts_with("Create a user, database, or index\n\nUsage: "
                              "korvanedb-admin add [flags]\n"))
      << addHelp.out;
  EXPECT_NE(addHelp.out.find("  -v, --version"), std::string::npos);
  // An undeclared flag followed by --help still shows the help.
  EXPECT_EQ(runAdmin({"add", "--nope", "--help"}).status, 0);
  // Unlike --help, --version does not rescue a line with an undeclared flag; it stays a usage
  // error with exit status 2.
  EXPECT_EQ(runAdmin({"add", "--nope", "--version"}).status, 2);
  auto listHelp = runAdmin({"list", "-h"});
  EXPECT_NE(listHelp.out.find("Arguments:\n  <target>  Resource type or policy\n"),
            std::string::npos)
      << listHelp.out;
}

// Usage errors exit 2, which keeps them apart from the status 1 of a command that was understood
// but failed. The hint names the command when one was recognised and the bare program otherwise.
TEST(AdminCommandLine, UsageErrorsExitTwoWithTheirHint) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In the first case --db takes "list" as its value, and the remaining "user" is no command, so
  // the command is missing. "chekc check" does find check, which makes the earlier word the
  // unexpected argument. Suggestions depend on the command's own flags: --lable suggests --label
  // for create-index but nothing for add, and --db is unknown to shutdown although other commands
  // accept it.
  const std::vector<Case> cases = {
      {{"--db", "list", "user"},
       "error: MissingCommand\nRun 'korvanedb-admin --help' for usage.\n"},
      {{"nothing"}, "error: MissingCommand\nRun 'korvanedb-admin --help' for usage.\n"},
      {{"-h", "nothing"}, "error: MissingCommand\nRun 'korvanedb-admin --help' for usage.\n"},
      {{"chekc", "check"},
       "error: unexpected argument 'chekc'\nRun 'korvanedb-admin check --help' for usage.\n"},
      {{"check", "--db-name", "x"},
       "error: --db-name was renamed to --db\nRun 'korvanedb-admin check --help' for usage.\n"},
      {{"check", "-p"},
       "error: -p was renamed to --password-stdin\nRun 'korvanedb-admin check --help' for "
       "usage.\n"},
      {{"stat", "-path", "d"},
       "error: -path was renamed to --data-dir\nRun 'korvanedb-admin stat --help' for usage.\n"},
      {{"stat", "--db-path=d"},
       "error: --db-path was renamed to --data-dir\nRun 'korvanedb-admin stat --help' for "
       "usage.\n"},
      {{"create-index", "--lable", "x"},
       "error: unknown flag --lable (did you mean --label?)\nRun 'korvanedb-admin create-index "
       "--help' for usage.\n"},
      {{"add", "--lable", "x"},
       "error: unknown flag --lable\nRun 'korvanedb-admin add --help' "
       "for usage.\n"},
      {{"add", "--capabilites", "x"},
       "error: unknown flag --capabilites (did you mean --capabilities?)\nRun "
       "'korvanedb-admin add --help' for usage.\n"},
      {{"shutdown", "--db", "x"},
       "error: unknown flag --db\nRun 'korvanedb-admin shutdown --help' for usage.\n"},
      {{"list"},
       "error: missing argument <target>\nRun 'korvanedb-admin list --help' for "
       "usage.\n"},
      {{"delete", "--yes=1"},
       "error: --yes does not take a value\nRun 'korvanedb-admin delete --help' for usage.\n"},
      {{"stat", "--db"},
       "error: --db needs a value <name>\nRun 'korvanedb-admin stat --help' "
       "for usage.\n"},
  };
  for (const auto& c : cases) {
    auto run = runAdmin(c.args);
    EXPECT_EQ(run.status, 2) << c.args.front();
    EXPECT_EQ(run.err, c.err) << c.args.front();
  }
}

TEST(AdminCommandLine, FindsTheCommandWordPastFlagValues) {
  using Args = std::vector<std::string>;
  // The result is an index into the arguments. A flag that takes a value swallows the next word
  // even if it spells a command, so "-d check stat" gives 2. With "--db=check" the value is inside
  // the same argument, and --yes takes none, so in both cases the word at index 1 is the command.
  EXPECT_EQ(findCommandWord(Args{"--db", "list", "user"}), std::nullopt);
  EXPECT_EQ(findCommandWord(Args{"-d", "check", "stat"}), std::optional<std::size_t>(2));
  EXPECT_EQ(findCommandWord(Args{"--db=check", "stat"}), std::optional<std::size_t>(1));
  EXPECT_EQ(findCommandWord(Args{"--yes", "backup"}), std::optional<std::size_t>(1));
  EXPECT_EQ(findCommandWord(Args{"word", "other"}), std::nullopt);
}

TEST(AdminCommandLine, ArgumentChecksRunBeforeAnythingIsOpened) {
  testing::TempDir dir;
  // This path is deliberately not created, so its absence after the failing commands shows that
  // none of them made the data folder.
  const std::string data = (dir / "data").string();
  struct Case {
    std::vector<std::string> args;
    std::string log;
    std::string error;
  };
  // These lines parse correctly but lack something the command needs, so they exit 1. Each one
  // logs a readable explanation and prints the error's name on standard error, and both texts are
  // compared in full.
  const std::vector<Case> cases = {
      {{"check"}, "error(admin): check requires -d <database>\n", "MissingDatabase"},
      {{"import", "-d", "g", "--yes"},
       "error(admin): import requires -f <file>\n",
       "MissingInputFile"},
      {{"backup", "-d", "g", "--yes"},
       "error(admin): backup requires -o or -f <destination_dir>\n",
       "MissingOutputFile"},
      {{"restore", "-d", "g", "--yes"},
       "error(admin): restore requires -f or -o <source_backup_dir>\n",
       "MissingInputFile"},
      {{"create-index", "-d", "g"},
       "error(admin): create-index requires --key <name> or --keys-file <path>\n",
       "MissingIndex"},
      {{"reindex", "-d", "g"},
       "error(admin): reindex requires --index <property_key>\n",
       "MissingIndex"},
      {{"shutdown-mcp", "--yes"},
       "error(admin): shutdown-mcp requires --port <port> (korvanedb-mcp has no fixed default "
       "HTTP port)\n",
       "MissingPort"},
      {{"shutdown-qel", "--yes", "--port", "0x1F"},
       "error(admin): invalid --port value: 0x1F\n",
       "InvalidPort"},
      {{"list", "users"},
       "error(admin): unknown list target: users (use user, database, or index)\n",
       "UnknownTarget"},
      {{"update"},
       "error(admin): update requires a target. Use --user <username> or --db <database>\n",
       "MissingTarget"},
  };
  // Each case is copied because --data-dir is appended to its arguments and the table is const.
  // The shutdown commands run without that flag.
  for (auto c : cases) {
    if (!c.args.front().starts_with("shutdown")) c.args.insert(c.args.end(), {"--data-dir", data});
    auto run = runAdmin(c.args);
    EXPECT_EQ(run.status, 1) << c.args.front();
    EXPECT_EQ(run.log, c.log) << c.args.front();
    EXPECT_EQ(run.err, "error: " + c.error + "\n") << c.args.front();
  }
  EXPECT_FALSE(std::filesystem::exists(data));

  // Listing databases succeeds even though the data folder does not exist, and only logs its stub
  // line.
  auto stub = runAdmin({"list", "database", "--data-dir", data});
  EXPECT_EQ(stub.status, 0);
  EXPECT_EQ(stub.log, "info(admin): list database (stub)\n");
}

TEST(AdminCommandLine, Confirmation) {
  testing::TempDir dir;
  const std::string data = dir.str();
  ASSERT_EQ(runAdmin({"add", "--db", "x", "--data-dir", data}).status, 0);
  // Runs the delete without --yes, so the outcome depends on the typed answer and on whether the
  // input counts as a terminal.
  auto ask = [&](std::string input, bool terminal) {
    return runAdmin({"delete", "--db", "x", "--data-dir", data},
                    {.input = std::move(input), .terminal = terminal});
  };
  // A piped "y" is not accepted as consent: without a terminal the answer must come from --yes.
  auto refused = ask("y\n", false);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Confirm this administrative operation.\nRefusing to continue without a terminal; "
            "pass --yes to confirm.\n");
  // Anything but a full yes cancels, including the prefix "ye" and an empty line, which takes the
  // default N. The typed text is not echoed by the in-memory console, so "Cancelled." follows the
  // prompt directly.
  for (std::string no : {"n\n", "ye\n", "\n"}) {
    auto run = ask(no, true);
    EXPECT_EQ(run.status, 1) << no;
    EXPECT_EQ(run.err, "Confirm this administrative operation. Proceed? [y/N] Cancelled.\n");
  }
  // End of input also refuses with status 1, but prints no "Cancelled." because no answer was
  // given.
  auto endOfInput = ask("", true);
  EXPECT_EQ(endOfInput.status, 1);
  EXPECT_EQ(endOfInput.err, "Confirm this administrative operation. Proceed? [y/N] ");
  // This one check covers every refusal above, since they all named the same database.
  EXPECT_TRUE(std::filesystem::exists(dir / "x"));
  // Surrounding blanks, the CR and the letter case are ignored, so this counts as yes and the
  // folder is removed.
  auto yes = ask("  YES \r\n", true);
  EXPECT_EQ(yes.status, 0) << yes.err << yes.log;
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

// The expected output starts with the prompt and ends with the size error, which fixes the order
// of the two steps. Database x was never created here, yet the size is what gets reported.
TEST(AdminCommandLine, MapSizeIsReadAfterTheConfirmation) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    std::string error;
  };
  // "16 GB" has a valid number but fails on what follows it, while "GB" has no digits to read.
  // 17179869184 is 2^34 and G multiplies by 2^30, so the product is 2^64, one more than 64 bits
  // can hold.
  for (const auto& c : std::vector<Case>{{"16 GB", "InvalidSuffix"},
                                         {"GB", "InvalidNumber"},
                                         {"  ", "EmptyInput"},
                                         {"17179869184G", "Overflow"},
                                         {"x", "InvalidNumber"}}) {
    auto run = runAdmin({"delete", "--db", "x", "--data-dir", dir.str(), "--map-size", c.text},
                        {.input = "y\n", .terminal = true});
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_TRUE(run.err.starts_with("Confirm this administrative operation. Proceed? [y/N] "));
    EXPECT_TRUE(run.err.ends_with("error: " + c.error + "\n")) << run.err;
  }
}

TEST(AdminCommandLine, PortTexts) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  // A sign is accepted, and "-0" is still 0, but "-1" falls below the range and 65536 is one past
  // 16 bits. An underscore must be single and stand between digits: "8_080" reads as 8080, while a
  // leading, trailing or doubled one is refused. Hexadecimal is not recognised.
  for (const auto& c : std::vector<Case>{{"65535", 65535},
                                         {"65536", std::nullopt},
                                         {"+8080", 8080},
                                         {"8_080", 8080},
                                         {"_8080", std::nullopt},
                                         {"8080_", std::nullopt},
                                         {"8__080", std::nullopt},
                                         {"-0", 0},
                                         {"-1", std::nullopt},
                                         {"0x1F", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(parsePortText(c.text), c.port) << c.text;
  }
}

TEST(AdminCommandLine, CapabilityLists) {
  // Names are split at each bar and their bits are combined. Matching is exact, so lower case or a
  // leading blank adds no bits and raises no error.
  EXPECT_EQ(parseCapabilities("READ|WRITE"), 0x3u);
  EXPECT_EQ(parseCapabilities("read"), 0x0u);
  EXPECT_EQ(parseCapabilities(" READ"), 0x0u);
  EXPECT_EQ(parseCapabilities(""), 0x0u);
  // ADMIN already has the low 31 bits set, so adding WRITE or READ changes nothing. The empty
  // piece in "READ||ADMIN" is skipped.
  EXPECT_EQ(parseCapabilities("WRITE|ADMIN"), 0x7fffffffu);
  EXPECT_EQ(parseCapabilities("READ||ADMIN"), 0x7fffffffu);
}

TEST(AdminCommandLine, PasswordInput) {
  AdminEnvironment env;
  {
    cli::StringIo io;
    io.input = "pw\r\n";
    // With false as the last argument the password is read from plain input and no prompt is
    // written. The CR LF at the end of the line is not part of it.
    auto read = readPassword(io, env, false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->view(), "pw");
    EXPECT_EQ(io.err, "");
  }
  // An empty first line is a missing password, just like no input at all. In "\n\n" the reader
  // does not go on to look for a later line.
  for (std::string empty : {"", "\r\n", "\n\n"}) {
    cli::StringIo io;
    io.input = empty;
    EXPECT_EQ(readPassword(io, env, false).error(), Error::MissingPassword);
  }
  {
    cli::StringIo io;
    io.input = "pw\n";
    // With true the password must come from a terminal, so the waiting input is refused instead of
    // being used.
    EXPECT_EQ(readPassword(io, env, true).error(), Error::PasswordInputRequired);
  }
  {
    cli::StringIo io;
    // Only the line end is stripped: a CR in the middle of the line stays in the password.
    io.input = "a\rb\n";
    io.terminal = true;
    bool echoOff = false;
    AdminEnvironment terminal;
    // Records the last echo state asked for, so that the check at the end can tell whether echo
    // was left off.
    terminal.setEcho = [&](bool on) { echoOff = !on; };
    auto read = readPassword(io, terminal, true);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->view(), "a\rb");
    EXPECT_EQ(io.err, "Password: \n");
    EXPECT_FALSE(echoOff);
  }
}

}  // namespace
}  // namespace korvane::admin
