// The korvanedb program's front door as a user meets it: exit statuses, help,
// usage errors and refusals, run as a real process.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "support/korvanedb_texts.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the korvanedb program with one command line at a time and compares its exit status and
// output streams: 0 for an answer, 2 for a command line it cannot take, 1 for a run that is
// refused or fails. The runs of one test share a fresh temporary folder as working directory, so a
// test can also check what they left on disk.
class KorvanedbCliTest : public ::testing::Test {
 protected:
  ProgramRun run(const std::vector<std::string>& args) {
    return runProgram(programPath("korvanedb"), args, {.workingDirectory = dir.path()});
  }
  testing::TempDir dir;
};

TEST_F(KorvanedbCliTest, VersionAndHelpGoToStandardOutputWithStatusZero) {
  for (const char* flag : {"--version", "-v"}) {
    ProgramRun r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3.0.2\n");
    EXPECT_EQ(r.err, "");
  }
  ProgramRun help = run({"help", "service"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, testing::kServiceHelp);
  ProgramRun top = run({"--help"});
  EXPECT_EQ(top.status, 0);
  // rfind with position 0 can match at the start and nowhere else, so this checks a prefix.
  EXPECT_EQ(top.out.rfind("KorvaneDB server and import tools\n\n", 0), 0u);
  // The runs above share this folder, so one check at the end covers them together.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(KorvanedbCliTest, UsageErrorsGoToStandardErrorWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Messages are compared whole, closing hint included: a mistake after a known command points to
  // that command's help, the others to the general help.
  const std::vector<Case> cases = {
      {{"csv-imprt"},
       "error: unknown command 'csv-imprt' (did you mean 'csv-import'?)\n"
       "Run 'korvanedb --help' for usage.\n"},
      {{"csv-import", "--dtaa-dir", "x"},
       "error: unknown flag --dtaa-dir (did you mean --data-dir?)\n"
       "Run 'korvanedb csv-import --help' for usage.\n"},
      {{"-c", "x"}, "error: -c was renamed to --config\nRun 'korvanedb --help' for usage.\n"},
      {{"--port", "x"},
       "error: --port must be an integer from 0 to 65535\nRun 'korvanedb --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    ProgramRun r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(KorvanedbCliTest, ImportWithoutTerminalIsRefusedWithStatusOne) {
  // a.csv does not exist in the empty folder, yet the expected text is the refusal, so that must
  // come before the file is looked for.
  ProgramRun r = run({"csv-import", "--file", "a.csv", "--label", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, testing::kImportRefusal);
  EXPECT_TRUE(fs::is_empty(dir.path()));  // no database was opened or created
}

TEST_F(KorvanedbCliTest, ServiceStubAndItsInstallFailure) {
  ProgramRun stub = run({"service"});
  EXPECT_EQ(stub.status, 0);
  EXPECT_NE(stub.err.find("[info] (main): log level: .INFO\n"), std::string::npos);
  EXPECT_NE(stub.err.find("[info] (default): Starting Linux native service dispatcher...\n"),
            std::string::npos);
  // With no --data-dir the data folder is made under the working directory.
  EXPECT_TRUE(fs::is_directory(dir.path() / "data" / "korvanedb"));

  ProgramRun install = run({"service", "install", "--yes"});
  EXPECT_EQ(install.status, 1);
  const std::string tail =
      "[info] (default): Linux native service installation is not yet implemented.\n"
      "[err] (main): FATAL: main exited with error: NotImplemented\n"
      "[err] (default): NotImplemented\n";
  // The size check must stop the test: on a shorter text the unsigned subtraction below would wrap
  // and substr would throw.
  ASSERT_GE(install.err.size(), tail.size());
  EXPECT_EQ(install.err.substr(install.err.size() - tail.size()), tail);
}

TEST_F(KorvanedbCliTest, BadPageSizeFailsTheRunWithStatusOne) {
  // The status is 1, not the 2 of a bad --port: the number is accepted as a flag value and refused
  // once the run is under way.
  ProgramRun r = run({"--page-size", "1000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[err] (main): FATAL: main exited with error: InvalidPageSize\n"
                       "[err] (default): InvalidPageSize\n"),
            std::string::npos);
}

}  // namespace
}  // namespace korvane::e2e
