// Writing to a child that has already ended: the test goes on, as it does when
// `openssl s_client` ends on a refused handshake before the test's line reaches it.

#include <gtest/gtest.h>
#include <signal.h>

#include "support/child_process.h"
#include "support/program_runner.h"

namespace korvane::testing {
namespace {

TEST(ChildInputTest, InputForAChildThatEndedIsDroppedWithoutEndingTheTestProcess) {
  ChildProcess child("/bin/true", {}, {}, ChildProcess::Collect::kErrorOnly, /*withInput=*/true);
  ASSERT_EQ(child.waitExit(), 0);
  child.write("too late\n");  // its reader is gone: a SIGPIPE here would end this process
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

  // A program that never reads a long input still runs to its end.
  ProgramRun run = runProgram("/bin/true", {}, {.input = std::string(1 << 20, 'x')});
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace korvane::testing
