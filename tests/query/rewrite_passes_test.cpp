// The rewrite passes as explain() shows them: the shape each pass takes is printed as
// one line naming the pass, on the road that runs it, and a shape the pass leaves
// alone names no pass. The answers of these shapes against their plain forms are the
// planner differential test's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_fixture.h"
#include "support/modern_graph.h"

namespace korvane::query {
namespace {

using testing::ScriptFixture;

class RewritePassesTest : public ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    for (const auto& script : korvane::testing::modernGraphScripts()) {
      ASSERT_TRUE(session->run(script)) << script;
    }
  }

  std::vector<std::string> explained(const std::string& script, const char* mode) {
    env.values["KORVANEDB_PLANNER_MODE"] = mode;
    std::vector<std::string> out;
    auto got = run(script + ".explain()");
    EXPECT_EQ(got.size(), 1u) << script;
    if (got.size() != 1u) return out;
    for (const auto& line : got[0].get<values::ValueKind::kList>().items) {
      out.push_back(line.asString());
    }
    return out;
  }
};

TEST_F(RewritePassesTest, ExplainNamesThePassThatTookEachShape) {
  struct Row {
    const char* mode;
    const char* script;
    // The line naming the pass, whole; empty: no line names a pass.
    std::string line;
  };
  const Row rows[] = {
      {"old", "g.V().hasLabel('person').has('age', gt(28)).values('name')",
       "rewritten 0: V().hasLabel('person').has('age', gt(28)) by fuse_vertex_source "
       "(multi_condition)"},
      {"old", "g.V().has('name', 'josh').values('age')",
       "rewritten 0: V().has('name', 'josh') by fuse_vertex_source (single_condition)"},
      {"old", "g.V().hasLabel('person').count()",
       "rewritten 0: V().hasLabel('person').count() by fuse_vertex_source (label_scan, ids "
       "counted)"},
      {"old", "g.V().has('name', containing('o')).limit(2).values('name')",
       "rewritten 0: V().has('name', containing('o')).limit(2) by fuse_vertex_source (scan)"},
      {"old", "g.V().out().out().count()", "rewritten 1: out().out().count() by id_walk_count"},
      {"old", "g.V().has('name', 'marko').both().dedup().count()",
       "rewritten 2: both().dedup().count() by id_walk_count"},
      {"old", "g.V().out('knows').values('age').sum()",
       "rewritten 1: out('knows').values('age').sum() by id_walk_aggregate"},
      {"old", "g.V().repeat(both()).times(3).count()",
       "rewritten 1: repeat(both()).times(3).count() by unroll_repeat_count"},
      {"auto", "g.V().hasLabel('person').groupCount().by('age')",
       "rewritten 0: V().hasLabel('person').groupCount().by('age') by group_count_pass"},
      {"auto", "g.V().group().by('lang').by(count())",
       "rewritten 0: V().group().by('lang').by(count()) by group_count_pass"},
      {"auto", "g.V().hasLabel('person').order().by('age', desc).limit(2).values('age')",
       "rewrite: bounded_top_n"},
      {"auto", "g.V().values('age').order().range(1, 3)", "rewrite: bounded_top_n"},
      // Shapes no pass takes.
      {"old", "g.V().out().values('name')", ""},
      {"old", "g.V().repeat(out()).until(outE().count().is(0)).count()", ""},
      {"old", "g.V().out().count().is(3)", ""},
      {"old", "g.V(1, 3).out().values('name')", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " " + row.script);
    const auto lines = explained(row.script, row.mode);
    std::vector<std::string> named;
    for (const auto& line : lines) {
      if (line.find(" by ") != std::string::npos && line.starts_with("rewritten ")) {
        named.push_back(line);
      }
      if (line.starts_with("rewrite: bounded_top_n")) named.push_back(line);
    }
    if (row.line.empty()) {
      EXPECT_TRUE(named.empty()) << named.front();
    } else {
      EXPECT_NE(std::find(named.begin(), named.end(), row.line), named.end())
          << (named.empty() ? std::string("no pass named") : named.front());
    }
  }
}

// The rewritten list is the whole traversal in step order: the steps a pass took are
// on its line, every other step on a line of its own.
TEST_F(RewritePassesTest, TheRewrittenListKeepsEveryStep) {
  const auto lines =
      explained("g.V().hasLabel('person').out('knows').has('age', gt(1)).values('name')", "old");
  std::vector<std::string> rewritten;
  for (const auto& line : lines) {
    if (line.starts_with("rewritten ")) rewritten.push_back(line);
  }
  EXPECT_EQ(rewritten, (std::vector<std::string>{
                           "rewritten 0: V().hasLabel('person') by fuse_vertex_source (label_scan)",
                           "rewritten 2: out('knows')", "rewritten 3: has('age', gt(1))",
                           "rewritten 4: values('name')"}));
}

}  // namespace
}  // namespace korvane::query
