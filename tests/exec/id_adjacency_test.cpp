// The identifier-only walks: which tails they answer, what they count and reduce,
// and that the general expansion gives the same where they do not apply.

#include "engine/exec/id_adjacency.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/exec/passes/id_walk_aggregate.h"
#include "engine/exec/passes/id_walk_count.h"
#include "engine/exec/step_table.h"
#include "engine/gremlin/parser.h"
#include "memory_graph.h"
#include "support/log_capture.h"

namespace korvane::exec {
namespace {

using storage::PropertyValue;
using testing::MemorySession;
using values::GremlinValue;
using values::ValueKind;

// The compiled traversal of `script`, the passes run.
gremlin::CompiledRef compiledOf(std::string_view script) {
  auto parsed = gremlin::parseGremlin(script);
  EXPECT_TRUE(parsed);
  auto compiled = compileTopLevel(parsed->steps);
  EXPECT_TRUE(compiled);
  return *compiled;
}

// Whether the pass id_walk_count, or id_walk_aggregate, marked the step at 1.
bool walkCounts(std::string_view script) {
  return (*compiledOf(script))[1].rewriteAs<passes::IdWalkCount>() != nullptr;
}
bool walkAggregates(std::string_view script) {
  return (*compiledOf(script))[1].rewriteAs<passes::IdWalkAggregate>() != nullptr;
}

TEST(IdAdjacencyMatch, TailsThatQualify) {
  struct Case {
    std::string script;
    bool count;
    bool aggregate;
  } cases[] = {
      {"g.V(1).out().out().count()", true, false},
      {"g.V(1).both('knows').dedup().identity().count()", true, false},
      {"g.V(1).out().count(local)", false, false},
      {"g.V(1).out().count().is(3)", false, false},
      {"g.V(1).out('a', 'b').count()", false, false},
      {"g.V(1).out('').count()", false, false},
      {"g.V(1).dedup().count()", false, false},
      {"g.V(1).out().values('age').sum()", false, true},
      {"g.V(1).out().dedup().values('age').mean()", false, true},
      {"g.V(1).out().values('age', 'x').sum()", false, false},
      {"g.V(1).out().values('age').sum(local)", false, false},
      {"g.V(1).out().values('age').fold()", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walkCounts(c.script), c.count) << c.script;
    EXPECT_EQ(walkAggregates(c.script), c.aggregate) << c.script;
  }
  std::string longChain = "g.V(1)";
  for (int i = 0; i < 33; ++i) longChain += ".out()";
  EXPECT_FALSE(walkCounts(longChain + ".count()"));
  longChain = "g.V(1)";
  for (int i = 0; i < 32; ++i) longChain += ".out()";
  EXPECT_TRUE(walkCounts(longChain + ".count()"));
}

// 1 -> 2, 3, 4 (knows); 2 -> 4 (knows); 3 -> 4 (created); 4 -> 4 (knows, a loop);
// 1 -> 9 (knows), and 9 does not exist.
class IdAdjacencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& g = session.graph();
    g.addVertex(1, "p", {{"age", PropertyValue::ofLong(10)}});
    g.addVertex(2, "p", {{"age", PropertyValue::ofLong(20)}});
    g.addVertex(3, "p", {{"age", PropertyValue::ofString("old")}});
    g.addVertex(4, "p", {{"age", PropertyValue::ofDouble(2.5)}});
    g.addEdge(1, 1, 2, "knows");
    g.addEdge(2, 1, 3, "knows");
    g.addEdge(3, 1, 4, "knows");
    g.addEdge(4, 2, 4, "knows");
    g.addEdge(5, 3, 4, "created");
    g.addEdge(6, 4, 4, "knows");
    g.addEdge(7, 1, 9, "knows");
  }
  std::vector<GremlinValue> run(std::string_view script, bool profile = false) {
    auto ran = session.run(script);
    (void)profile;
    EXPECT_TRUE(ran) << script << ": " << errorName(ran.error());
    return ran ? *ran : std::vector<GremlinValue>{};
  }
  MemorySession session;
};

TEST_F(IdAdjacencyTest, WalksGiveWhatTheStepsGive) {
  // Layout B's promise (no dangling edges) does not hold for this graph: the walk
  // must confirm each neighbour, as on a store that does not say.
  session.expectCases({
      {"g.V(1).out().count()", "3L"},
      {"g.V(1).out('knows').out().count()", "3L"},
      {"g.V(4).both().count()", "5L"},
      {"g.V(1, 2).out().dedup().count()", "3L"},
      {"g.V(1).out().out().dedup().count()", "1L"},
      {"g.V(5).out().count()", "0L"},
      {"g.V(1).out().values('age').is(neq('old')).sum()", "22.5"},
      {"g.V(1).out().values('age').is(neq('old')).min()", "2.5"},
      {"g.V(1).out().values('age').is(neq('old')).max()", "20L"},
      {"g.V(1).out().values('age').is(neq('old')).mean()", "11.25"},
      {"g.V(1).out().out().values('age').sum()", "7.5"},
  });
  // A text beside numbers has no place in their order, and sum and mean take numbers
  // only: the walk refuses it as the steps do.
  for (const char* script :
       {"g.V(1).out().values('age').min()", "g.V(1).out().values('age').max()",
        "g.V(1).out().values('age').sum()", "g.V(1).out().values('age').mean()"}) {
    auto refused = session.run(script);
    ASSERT_FALSE(refused) << script;
    EXPECT_EQ(refused.error(), Error::InvalidType) << script;
  }
  // The general expansion (a count that is not last) agrees.
  EXPECT_EQ(run("g.V(1).out().count().is(3)"), std::vector<GremlinValue>{GremlinValue::ofLong(3)});
  // Nothing reached: the reducers' empty results.
  EXPECT_EQ(run("g.V(2).in().in().values('age').max()"), std::vector<GremlinValue>{});
}

TEST_F(IdAdjacencyTest, TraceLines) {
  setenv("KORVANEDB_TRACE_SOURCE_SCAN", "1", 1);
  korvane::testing::LogCapture log;
  run("g.V(1).out().out().count()");
  run("g.V(1).out().out().values('age').sum()");
  unsetenv("KORVANEDB_TRACE_SOURCE_SCAN");
  run("g.V(1).out().count()");
  // 1 -> 2, 3, 4, 9 (four ids, 9 skipped); 2 -> 4, 3 -> 4, 4 -> 4: seven.
  EXPECT_TRUE(
      log.contains("[info] (interpreter): id_adjacency kind=count scanned=7 result=3 "
                   "elapsed_ms="))
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.contains("[info] (interpreter): id_adjacency kind=sum scanned=7 elapsed_ms="))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("id_adjacency"), 2u);
}

TEST_F(IdAdjacencyTest, WalksBuildNoVertex) {
  session.graph().vertexReads = 0;
  run("g.V(1).out().out().count()");
  // V(1) itself is read; the walk reads no vertex.
  EXPECT_EQ(session.graph().vertexReads, 1u);
}

TEST(IdAdjacencyGuards, LongNeighbourListsWatchTheShutdownFlag) {
  MemorySession session;
  auto& g = session.graph();
  g.capabilityFlags = storage::kLayoutBCapabilities;
  g.addVertex(1, "p");
  g.addVertex(2, "p");
  for (std::uint64_t id = 1; id <= 3000; ++id) g.addEdge(id, 1, 2, "e");
  std::atomic<bool> stop{false};
  int reads = 0;
  g.failure = [&](std::string_view op, std::uint64_t) -> std::optional<Error> {
    if (op == "neighbours.next" && ++reads == 10) stop = true;
    return std::nullopt;
  };
  auto ran = session.run("g.V(1).out().count()",
                         [&](exec::InterpretOptions& o) { o.shutdownFlag = &stop; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::ShuttingDown);
}

}  // namespace
}  // namespace korvane::exec
