// The solver runner against fake solvers that sleep, flood, exit early, leave files
// and children behind, try to write outside their scratch folder, and against a
// process that dies while its solver runs.

#include "base/solver_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/marked_processes.h"
#include "support/temp_dir.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

class FakeSolverRun : public ::testing::Test {
 protected:
  // A solver script at an absolute path; the run's command line names it.
  SolverRunOptions solver(const std::string& body) {
    std::filesystem::create_directories(dir / "bin");
    const auto path = dir / "bin" / "solver";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    SolverRunOptions options;
    options.commandLine = {path.string(), "-in"};
    options.scratchParent = (dir / "scratch").string();
    std::filesystem::create_directories(options.scratchParent);
    return options;
  }
  std::filesystem::path file(const std::string& name) const { return dir / name; }
  bool scratchEmpty() const { return std::filesystem::is_empty(dir / "scratch"); }

  TempDir dir;
};

TEST_F(FakeSolverRun, ScriptChecksComeBeforeAnyStart) {
  auto options = solver("touch '" + file("started").string() + "'; cat");
  options.scriptLimit = 16;
  const struct {
    std::string script;
    Error error;
  } refused[] = {
      {"", Error::Z3ScriptEmpty},
      {std::string(17, 'a'), Error::Z3ScriptTooLarge},
      {std::string("(check-sat)\0", 12), Error::Z3ScriptContainsNulByte},
  };
  for (const auto& c : refused) {
    auto run = runSolver(options, c.script);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(file("started")));
  // Exactly the limit is accepted, and the solver reads the script whole.
  auto exact = runSolver(options, std::string(16, 'b'));
  ASSERT_TRUE(exact) << errorName(exact.error());
  EXPECT_EQ(*exact, std::string(16, 'b'));
}

TEST_F(FakeSolverRun, SolverThatWritesBeforeReadingDoesNotDeadlock) {
  // More output than a pipe holds before it reads a script larger than one.
  auto options = solver("head -c 300000 /dev/zero | tr '\\0' x; wc -c");
  options.timeoutMs = 20'000;
  const std::string script(1 << 20, 'a');
  auto run = runSolver(options, script);
  ASSERT_TRUE(run) << errorName(run.error());
  EXPECT_EQ(run->size(), 300000u + std::to_string(script.size()).size() + 1);
  EXPECT_NE(run->find("1048576"), std::string::npos);
}

TEST_F(FakeSolverRun, SolverThatExitsEarlyGivesWhatItWrote) {
  for (const char* body : {"echo unsat", "exit 3", "echo sat; exec >&-; sleep 60"}) {
    auto options = solver(body);
    auto run = runSolver(options, std::string(1 << 20, 'a'));
    ASSERT_TRUE(run) << body << ": " << errorName(run.error());
    EXPECT_EQ(*run, std::string(body).starts_with("echo unsat") ? "unsat\n"
                    : std::string(body).starts_with("exit")     ? ""
                                                                : "sat\n")
        << body;
  }
}

TEST_F(FakeSolverRun, SleepingSolverAndWhatItStartedAreKilledAtTheDeadline) {
  // The solver becomes a sleep of its own after starting another one; both would end
  // by themselves long after the deadline, so a run that returns before that did not
  // wait for them.
  constexpr auto kChildSleep = 600s;
  auto options = solver(exportMark(dir.str()) + "; sleep " + std::to_string(kChildSleep.count()) +
                        " & exec sleep " + std::to_string(kChildSleep.count()));
  options.timeoutMs = 1'500;
  const auto started = std::chrono::steady_clock::now();
  auto run = runSolver(options, "(check-sat)\n");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), Error::Z3Timeout);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, kChildSleep);
  // A guard against a hung test, well within the children's own sleeps.
  EXPECT_TRUE(markedProcessesGone(dir.str(), korvane::testing::kHangGuard));
  EXPECT_EQ(activeSolverRuns(), 0u);
}

TEST_F(FakeSolverRun, FloodingSolverIsStoppedAtTheOutputLimit) {
  auto options = solver("exec yes unsat");
  options.outputLimit = 64 * 1024;
  auto run = runSolver(options, "(check-sat)\n");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), Error::Z3OutputTooLarge);
  // Output of exactly the limit is kept.
  options = solver("head -c 65536 /dev/zero | tr '\\0' x");
  options.outputLimit = 64 * 1024;
  auto exact = runSolver(options, "(check-sat)\n");
  ASSERT_TRUE(exact) << errorName(exact.error());
  EXPECT_EQ(exact->size(), 64u * 1024);
}

TEST_F(FakeSolverRun, RunsInAFreshScratchFolderWithItsOwnTimeLimitAndNoInheritedDescriptors) {
  // A descriptor this process opened without close-on-exec, at a number the shell
  // does not use itself.
  const int leaked = ::dup2(STDOUT_FILENO, 57);
  ASSERT_EQ(leaked, 57);
  auto options = solver(
      "cat >/dev/null; pwd; echo \"$@\"; touch left-behind; mkdir -p a/b; touch a/b/c; "
      "if [ -e /proc/$$/fd/57 ]; then echo leaked; else echo closed; fi");
  options.timeoutMs = 1'500;
  auto run = runSolver(options, "(check-sat)\n");
  ::close(leaked);
  ASSERT_TRUE(run) << errorName(run.error());
  std::istringstream lines(*run);
  std::string folder, arguments, descriptor;
  std::getline(lines, folder);
  std::getline(lines, arguments);
  std::getline(lines, descriptor);
  EXPECT_EQ(std::filesystem::path(folder).parent_path(), dir / "scratch");
  EXPECT_NE(folder, std::filesystem::current_path().string());
  EXPECT_EQ(arguments, "-in -T:2");
  EXPECT_EQ(descriptor, "closed");
  EXPECT_TRUE(scratchEmpty());

  options.passTimeLimit = false;
  auto plain = runSolver(options, "(check-sat)\n");
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->find("\n-in\n"), std::string::npos);
}

TEST_F(FakeSolverRun, ConcurrentRunsAreCapped) {
  const std::size_t saved = solverRunLimit();
  setSolverRunLimit(2);
  // The two runs go on until the test lets them end.
  const auto release = file("release");
  auto options = solver("cat >/dev/null; while [ ! -e '" + release.string() +
                        "' ]; do sleep 0.01; done; echo sat");
  options.timeoutMs = 2 * static_cast<std::uint64_t>(korvane::testing::kHangGuard.count());
  std::vector<std::thread> running;
  std::vector<Result<std::string>> results(2, fail(Error::Unexpected));
  for (int i = 0; i < 2; ++i) {
    running.emplace_back([&, i] { results[i] = runSolver(options, "(check-sat)\n"); });
  }
  EXPECT_TRUE(korvane::testing::eventually([] { return activeSolverRuns() == 2; }));
  auto third = runSolver(options, "(check-sat)\n");
  std::ofstream(release) << "go\n";
  for (auto& thread : running) thread.join();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), Error::TooManySolverRuns);
  for (const auto& result : results) {
    ASSERT_TRUE(result) << errorName(result.error());
    EXPECT_EQ(*result, "sat\n");
  }
  // The places are given back, after failures too.
  EXPECT_EQ(activeSolverRuns(), 0u);
  auto after = runSolver(options, "(check-sat)\n");
  EXPECT_TRUE(after);
  setSolverRunLimit(saved);
}

TEST_F(FakeSolverRun, MissingOrRelativeSolverIsNotFound) {
  const auto saved = std::filesystem::current_path();
  solver("echo unsat");
  std::filesystem::current_path(dir / "bin");
  for (const std::vector<std::string>& command : {std::vector<std::string>{"./solver", "-in"},
                                                  {"solver", "-in"},
                                                  {(dir / "bin" / "absent").string()},
                                                  {}}) {
    SolverRunOptions options;
    options.commandLine = command;
    auto run = runSolver(options, "(check-sat)\n");
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), Error::FileNotFound);
  }
  std::filesystem::current_path(saved);
}

// Whatever the solver is told, it changes nothing outside its scratch folder: it
// cannot create, append to, empty, remove, link or move files there.
TEST_F(FakeSolverRun, WritesOnlyInsideItsScratchFolder) {
  if (!solverWritesConfined()) GTEST_SKIP() << "the kernel offers no Landlock";
  const auto outside = file("outside");
  const auto existing = file("existing");
  std::ofstream(existing) << "kept";
  const std::string o = "'" + outside.string() + "'";
  const std::string e = "'" + existing.string() + "'";
  auto options = solver("cat >/dev/null; touch inside && echo made-inside; touch " + o +
                        " || echo create; echo more >> " + e + " || echo append; cat /dev/null > " +
                        e + " || echo empty; rm -f " + e + " || echo remove; mkdir " + o +
                        " || echo mkdir; ln -s /etc/hostname " + o + " || echo link; mv inside " +
                        o + " || echo move; echo quiet >/dev/null && echo dev-null");
  auto run = runSolver(options, "(check-sat)\n");
  ASSERT_TRUE(run) << errorName(run.error());
  EXPECT_EQ(*run, "made-inside\ncreate\nappend\nempty\nremove\nmkdir\nlink\nmove\ndev-null\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside)));
  std::ifstream kept(existing);
  std::string content;
  EXPECT_TRUE(std::getline(kept, content));
  EXPECT_EQ(content, "kept");
  EXPECT_TRUE(scratchEmpty());
}

// The real solver told to write its output to a file outside: the file never appears.
TEST_F(FakeSolverRun, RealSolverCannotOpenAnOutputChannelOutside) {
  if (!solverWritesConfined()) GTEST_SKIP() << "the kernel offers no Landlock";
  if (::access("/usr/bin/z3", X_OK) != 0) GTEST_SKIP() << "no solver installed";
  const auto target = file("written");
  SolverRunOptions options;
  options.scratchParent = (dir / "scratch").string();
  std::filesystem::create_directories(options.scratchParent);
  // The runner's own checks are all it gets here: the script is handed over as it is.
  auto run = runSolver(options, "(set-option :regular-output-channel \"" + target.string() +
                                    "\")(echo \"text\")(check-sat)\n");
  ASSERT_TRUE(run) << errorName(run.error());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(scratchEmpty());
}

TEST(SolverRun, RealSolver) {
  if (::access("/usr/bin/z3", X_OK) != 0) GTEST_SKIP() << "no solver installed";
  auto run =
      runSolver(SolverRunOptions{}, "(declare-fun x () Int)\n(assert (> x 1))\n(check-sat)\n");
  ASSERT_TRUE(run) << errorName(run.error());
  EXPECT_EQ(*run, "sat\n");
}

// Run in a child process by the test below: starts a solver that sleeps and waits for
// it, until the parent kills this process.
TEST(SolverRun, HelperThatDiesWhileItsSolverRuns) {
  const char* folder = std::getenv("KORVANE_SOLVER_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "runs only as the helper of the test below";
  const std::string script = std::string(folder) + "/solver.sh";
  // The solver would outlive the test's waits for it by far, were it not killed.
  std::ofstream(script) << "#!/bin/sh\n" << exportMark(folder) << "\nexec sleep 600\n";
  ::chmod(script.c_str(), 0755);
  SolverRunOptions options;
  options.commandLine = {script};
  options.timeoutMs = 600'000;
  options.passTimeLimit = false;
  (void)runSolver(options, "(check-sat)\n");
}

TEST(SolverRun, SolverDiesWithItsProcess) {
  TempDir dir;
  ProgramOptions program;
  program.environment = {"KORVANE_SOLVER_FOLDER=" + dir.str()};
  ChildProcess helper(std::filesystem::read_symlink("/proc/self/exe"),
                      {"--gtest_filter=SolverRun.HelperThatDiesWhileItsSolverRuns"}, program,
                      ChildProcess::Collect::kOutputAndError, false);
  const auto solvers = awaitMarkedProcesses(dir.str(), 1, kHangGuard);
  ASSERT_EQ(solvers.size(), 1u) << helper.output();
  helper.kill();
  // The solver's parent is gone, so init reaps it once the parent-death signal has
  // killed it.
  EXPECT_TRUE(markedProcessesGone(dir.str(), kHangGuard));
  if (processRuns(solvers[0])) ::kill(solvers[0], SIGKILL);
}

}  // namespace
}  // namespace korvane::testing
