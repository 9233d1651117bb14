// The edge source E and the steps from edges to vertices: outV, inV, bothV, otherV.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/str_cat.h"
#include "memory_graph.h"
#include "support/log_capture.h"

namespace korvane::exec {
namespace {

using testing::MemorySession;
using values::GremlinValue;
using values::ValueKind;
using Ids = std::vector<std::uint64_t>;

// Vertices 1, 2, 3; edges 10: 1-knows->2, 11: 1-created->3, 12: 2-knows->2 (a loop).
class EdgeStepsTest : public ::testing::Test {
 protected:
  // Runs before each test on a new session, so a test may erase vertices or add edges without
  // touching the others. The loop, edge 12, is both an outgoing and an incoming edge of vertex 2.
  void SetUp() override {
    auto& g = session.graph();
    g.addVertex(1, "person");
    g.addVertex(2, "person");
    g.addVertex(3, "software");
    g.addEdge(10, 1, 2, "knows");
    g.addEdge(11, 1, 3, "created");
    g.addEdge(12, 2, 2, "knows");
  }
  // Collects vertex and edge ids in result order and passes over other kinds. A failed run is
  // reported here, so the empty list it returns cannot pass for an expected empty result.
  Ids ids(std::string_view script) {
    auto ran = session.run(script);
    EXPECT_TRUE(ran) << script << ": " << errorName(ran.error());
    Ids out;
    if (!ran) return out;
    for (const auto& v : *ran) {
      if (v.is(ValueKind::kVertex)) out.push_back(v.get<ValueKind::kVertex>().id);
      if (v.is(ValueKind::kEdge)) out.push_back(v.get<ValueKind::kEdge>().id);
    }
    return out;
  }
  Error error(std::string_view script) {
    auto ran = session.run(script);
    EXPECT_FALSE(ran) << script;
    // Reading the error of a successful run is avoided; Unexpected stands in, so the caller's
    // comparison fails as well.
    return ran ? Error::Unexpected : ran.error();
  }
  MemorySession session;
};

TEST_F(EdgeStepsTest, EdgeSource) {
  // Repeated ids give an edge once, in id order here, not in argument order. An empty list selects
  // nothing, while no argument selects all. A whole double such as 11.0 works as an id, but 2.5 is
  // an error.
  session.expectCases({
      {"g.E()", "e[10] | e[11] | e[12]"},
      {"g.E(12, 10, 12)", "e[10] | e[12]"},
      {"g.E(11.0)", "e[11]"},
      {"g.E([])", ""},
      {"g.E(99)", ""},
      {"g.E(true)", "e[10] | e[11] | e[12]"},
      {"g.E('knows')", "e[10] | e[12]"},
      {"g.E().hasLabel('knows')", "e[10] | e[12]"},
      {"g.E().hasLabel('knows', 'created')", "e[10] | e[11] | e[12]"},
      // E's own label stays on the label road.
      {"g.E('created').hasLabel('knows')", ""},
      {"g.E(10, 11).hasLabel('created')", "e[11]"},
      {"g.E().hasLabel('knows').inV()", "v[2] | v[2]"},
  });
  EXPECT_EQ(error("g.E(2.5)"), Error::ImpreciseGraphId);
  MemorySession empty;
  auto none = empty.run("g.E()");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(EdgeStepsTest, EdgesToVertices) {
  // otherV gives the end the traverser did not come from, which for the loop is vertex 2 again.
  // bothE lists outgoing edges before incoming ones, so the loop shows up twice.
  session.expectCases({
      {"g.E(10).outV()", "v[1]"},
      {"g.E(10).inV()", "v[2]"},
      {"g.E(10).bothV()", "v[1] | v[2]"},
      {"g.V(1).outE().otherV()", "v[2] | v[3]"},
      {"g.V(2).inE().otherV()", "v[1] | v[2]"},
      {"g.V(2).outE('knows').otherV()", "v[2]"},
      {"g.V(2).bothE()", "e[12] | e[10] | e[12]"},
      {"g.V(3).outE()", ""},
      // Values that are no edge are dropped.
      {"g.V(1).outV()", ""},
      {"g.inject(1).otherV()", ""},
  });
  // A vertex that is gone gives nothing, and no warning.
  session.graph().vertexTable.erase(2);
  // Edge 10 is still there and still names the erased vertex as its target, so inV finds nothing
  // and bothV keeps only the source.
  korvane::testing::LogCapture log;
  EXPECT_EQ(ids("g.E(10).inV()"), Ids{});
  EXPECT_EQ(ids("g.E(10).bothV()"), Ids{1});
  EXPECT_EQ(log.count("[warn]"), 0u) << ::testing::PrintToString(log.lines());
}

TEST_F(EdgeStepsTest, OtherVNeedsAVertexOnThePath) {
  korvane::testing::LogCapture log;
  // An edge with no earlier vertex on its path is an error, unlike a value that is no edge, which
  // is dropped.
  EXPECT_EQ(error("g.E().otherV()"), Error::OtherVMissingPathHistory);
  EXPECT_TRUE(log.contains(
      "[warn] (interpreter): otherV(): path history does not contain a previous vertex"));
  // A path starting at the edge holds just the edge.
  auto traversers = session.runTraversers("g.E(10)");
  ASSERT_TRUE(traversers);
  ASSERT_EQ(traversers->size(), 1u);
  EXPECT_EQ((*traversers)[0].pathLength(), 1u);
}

TEST_F(EdgeStepsTest, LongEdgeScansWatchTheShutdownFlag) {
  for (std::uint64_t id = 100; id < 3100; ++id) session.graph().addEdge(id, 1, 2, "bulk");
  std::atomic<bool> stop{false};
  int reads = 0;
  // The hook raises the flag on the tenth edge read, once the scan is under way, and returns no
  // error itself, so ShuttingDown can only come from the flag. The 3000 added edges leave the scan
  // plenty to read after that.
  session.graph().failure = [&](std::string_view op, std::uint64_t) -> std::optional<Error> {
    if (op == "edges.next" && ++reads == 10) stop = true;
    return std::nullopt;
  };
  auto ran =
      session.run("g.E().count()", [&](exec::InterpretOptions& o) { o.shutdownFlag = &stop; });
  // An interrupted count must fail, not answer with the edges counted so far.
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::ShuttingDown);
}

}  // namespace
}  // namespace korvane::exec
