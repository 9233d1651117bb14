// Ordering, slicing, edge steps and fused scans end to end: the modern graph built
// and queried through the tesk console against a real server.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_fixture.h"
#include "e2e/server_process.h"
#include "support/modern_graph.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

// Runs Gremlin scripts through the tesk console against a server started for the test, and
// compares the printed text with what is expected, character by character. Each query is a process
// and a connection of its own, so the graph built by the first scripts has to live on in the
// server between calls. Results are taken from standard error, where tesk prints one "[n] " record
// for each.
class TeskScansTest : public ServerFixture {
 protected:
  void SetUp() override {
    if (!findTesk()) GTEST_SKIP() << "no --tesk=<path> given";
    startServer({"--no-socket"});
  }

  // What tesk prints for one script (results on standard error).
  std::string query(const std::string& script) {
    testing::ProgramRun run =
        testing::runProgram(tesk_, {"--remote", "tcp://127.0.0.1:" + std::to_string(port_), script},
                            {.environment = {"HOME=" + dir_.path().string()}});
    // A nonzero exit only marks the test failed here, because ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_EQ(run.status, 0) << script << ": " << run.err;
    return run.err;
  }
};

TEST_F(TeskScansTest, ModernGraphQueries) {
  for (const auto& script : korvane::testing::modernGraphScripts()) query(script);
  struct Case {
    std::string script;
    std::string expected;
  } cases[] = {
      {"g.V().hasLabel('person').count()", "[0] 4\n"},
      {"g.V().order().by('name').values('name')",
       "[0] \"josh\"\n[1] \"lop\"\n[2] \"marko\"\n[3] \"peter\"\n[4] \"ripple\"\n[5] \"vadas\"\n"},
      {"g.V().order().by('age', desc).limit(2).values('name')", "[0] \"peter\"\n[1] \"josh\"\n"},
      {"g.E().hasLabel('knows').inV().values('name')", "[0] \"vadas\"\n[1] \"josh\"\n"},
      {"g.V().has('name','marko').outE().otherV().values('name')",
       "[0] \"vadas\"\n[1] \"josh\"\n[2] \"lop\"\n"},
      {"g.V().range(1,3).count()", "[0] 2\n"},
      {"g.V().values('age').order().tail(2)", "[0] 32\n[1] 35\n"},
      {"g.V().sample(2).count()", "[0] 2\n"},
      {"g.V().has('name','marko').out('knows').count()", "[0] 2\n"},
      {"g.V().has('name','marko').out().out().dedup().count()", "[0] 2\n"},
  };
  // Row order is part of the match even without order(), while sample(2) is only counted, since
  // which vertices it picks may vary.
  for (const auto& c : cases) EXPECT_EQ(query(c.script), c.expected) << c.script;
  const std::string folded = query("g.V().fold().order(local)");
  EXPECT_TRUE(folded.starts_with("[0] [\n")) << folded;
  // Six vertices on a line each, plus the opening and the closing bracket lines, give eight line
  // ends.
  EXPECT_EQ(std::count(folded.begin(), folded.end(), '\n'), 8) << folded;
}

}  // namespace
}  // namespace korvane::e2e
