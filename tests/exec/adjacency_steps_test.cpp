// Adjacency steps: out, in, both and their edge forms outE, inE, bothE.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/str_cat.h"
#include "memory_graph.h"
#include "query/script_fixture.h"
#include "support/log_capture.h"

namespace korvane::exec {
namespace {

using values::GremlinValue;
using values::ValueKind;
using Ids = std::vector<std::uint64_t>;

// Checks the neighbour-walking steps first through scripts run on the fixture's graph store, then
// on an in-memory graph whose reads can be made to fail. In the store-backed half, most expected
// lists come straight from the store's own edge iterators, so the tests pin the step order to the
// store's order and not to a hard-coded one. Results are reduced to element ids, and a value that
// is neither vertex nor edge is reported as a test failure. The in-memory tests each build their
// own session and cover traverser state, dangling edges, store errors, the pending bound and the
// shutdown flag.
Ids elementIds(const std::vector<GremlinValue>& values) {
  Ids ids;
  for (const auto& value : values) {
    if (const auto* vertex = value.getIf<ValueKind::kVertex>()) {
      ids.push_back(vertex->id);
    } else if (const auto* edge = value.getIf<ValueKind::kEdge>()) {
      ids.push_back(edge->id);
    } else {
      ADD_FAILURE() << "not an element";
    }
  }
  return ids;
}

// Joins the lists in argument order and keeps duplicates, so an expectation can say that one label
// or direction is finished before the next begins: {2, 3} and {2} give {2, 3, 2}.
Ids concat(std::initializer_list<Ids> parts) {
  Ids out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// ann knows bob (twice) and cat, likes dan, created lop, and has a self-loop;
// bob knows ann.
class AdjacencyStepsTest : public query::testing::ScriptFixture {
 protected:
  // Leaves ann with six leaving edges (bob twice, cat, dan, lop, herself) and two entering ones
  // (from bob and from herself). The counts in the tests below depend on exactly these edges.
  void SetUp() override {
    ScriptFixture::SetUp();
    ann = addVertex("person");
    bob = addVertex("person");
    cat = addVertex("person");
    dan = addVertex("person");
    lop = addVertex("software");
    addEdge(ann, bob, "knows");
    addEdge(ann, cat, "knows");
    addEdge(ann, dan, "likes");
    addEdge(ann, lop, "created");
    addEdge(bob, ann, "knows");
    addEdge(ann, ann, "self");
    addEdge(ann, bob, "knows");
  }

  Ids ids(std::string_view script) { return elementIds(run(script)); }

  // What the store lists for ann: the far vertices (or the edges) of one direction,
  // in the store's order.
  Ids listed(storage::Direction direction, std::string_view label, bool edges = false) {
    Ids out;
    storage::GraphStore& graph = service().graph();
    auto txn = graph.beginRead();
    EXPECT_TRUE(txn);
    auto it = direction == storage::Direction::kOut ? graph.outEdges(*txn, ann, label, nullptr)
                                                    : graph.inEdges(*txn, ann, label, nullptr);
    EXPECT_TRUE(it);
    for (;;) {
      auto next = (*it)->next();
      EXPECT_TRUE(next);
      // EXPECT_TRUE records a failed read but does not leave the function, so the loop must also
      // stop on an error before the result is dereferenced.
      if (!next || !next->has_value()) break;
      const auto& e = **next;
      // The far end depends on the direction: a leaving edge has it in inVertexId, an entering one
      // in outVertexId. For bob's edge to ann, listed under kIn, that is bob.
      out.push_back(edges ? e.edgeId
                          : (direction == storage::Direction::kOut ? e.inVertexId : e.outVertexId));
    }
    // The iterator was opened on this transaction, so it is destroyed before the abort ends the
    // transaction.
    it->reset();
    graph.abort(*txn);
    return out;
  }
  Ids outOf(std::string_view label = "") { return listed(storage::Direction::kOut, label); }
  Ids inOf(std::string_view label = "") { return listed(storage::Direction::kIn, label); }

  // Vertex ids are known only after SetUp has added the vertices, so each script is put together
  // from the id at run time.
  std::string fromAnn(std::string_view steps) { return strCat("g.V(", ann, ")", steps); }

  std::uint64_t ann = 0, bob = 0, cat = 0, dan = 0, lop = 0;
};

TEST_F(AdjacencyStepsTest, NeighboursComeInTheStoreEdgeOrder) {
  // Fixes the size of the reference list first; otherwise the comparisons below could pass with
  // two empty lists.
  ASSERT_EQ(outOf().size(), 6u);
  EXPECT_EQ(ids(fromAnn(".out()")), outOf());
  EXPECT_EQ(ids(fromAnn(".in()")), inOf());
  // Every leaving edge before any entering one.
  EXPECT_EQ(ids(fromAnn(".both()")), concat({outOf(), inOf()}));
  // Each edge gives one traverser: the parallel edges reach bob twice, the self-loop
  // reaches ann once per direction.
  const Ids out = outOf();
  EXPECT_EQ(std::count(out.begin(), out.end(), bob), 2);
  const Ids both = ids(fromAnn(".both()"));
  EXPECT_EQ(std::count(both.begin(), both.end(), ann), 2);
}

TEST_F(AdjacencyStepsTest, EveryLabelGivenIsFollowed) {
  Ids knows = outOf("knows");
  // Only the set of neighbours and their repeats matter here, hence the sort. The expected {bob,
  // bob, cat} also relies on bob's id being smaller than cat's, as bob is added first.
  std::sort(knows.begin(), knows.end());
  ASSERT_EQ(knows, (Ids{bob, bob, cat}));
  using korvane::testing::vertexTexts;
  // Each row pairs a script with the text of its expected result. Label groups follow the argument
  // order and not the store order, a repeated label is walked once, a number next to text labels
  // is ignored, and both() finishes all labels of the leaving side before it turns to the entering
  // side.
  expectCases({
      {fromAnn(".out('knows')"), vertexTexts(outOf("knows"))},
      {fromAnn(".out('knows', 'likes')"), vertexTexts(concat({outOf("knows"), outOf("likes")}))},
      {fromAnn(".out('likes', 'knows')"), vertexTexts(concat({outOf("likes"), outOf("knows")}))},
      {fromAnn(".out('knows', 'knows')"), vertexTexts(outOf("knows"))},
      {fromAnn(".out('knows', 5, 'created')"),
       vertexTexts(concat({outOf("knows"), outOf("created")}))},
      {fromAnn(".in('knows', 'likes')"), vertexTexts(concat({inOf("knows"), inOf("likes")}))},
      {fromAnn(".both('likes', 'knows')"),
       vertexTexts(concat({outOf("likes"), outOf("knows"), inOf("likes"), inOf("knows")}))},
      // No text argument: every label.
      {fromAnn(".out(5)"), vertexTexts(outOf())},
      // No edge carries an empty label or an unknown one.
      {fromAnn(".out('')"), ""},
      {fromAnn(".out('nope')"), ""},
  });
}

TEST_F(AdjacencyStepsTest, EdgeFormsYieldTheEdges) {
  auto edges = run(fromAnn(".outE('knows', 'likes')"));
  // Three knows edges (bob, cat, bob) and one likes edge (dan).
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_EQ(elementIds(edges), concat({listed(storage::Direction::kOut, "knows", true),
                                       listed(storage::Direction::kOut, "likes", true)}));
  for (const auto& value : edges) {
    const auto& edge = value.get<ValueKind::kEdge>();
    EXPECT_EQ(edge.outVId, ann);
    EXPECT_TRUE(edge.label == "knows" || edge.label == "likes") << edge.label;
    EXPECT_TRUE(edge.inVId == bob || edge.inVId == cat || edge.inVId == dan);
  }
  // The self-loop is one edge, met once leaving and once entering.
  auto loops = run(fromAnn(".bothE('self')"));
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0], loops[1]);
  EXPECT_EQ(ids(fromAnn(".inE()")), listed(storage::Direction::kIn, "", true));
}

// Such input gives an empty result and no error. A list is not opened to look for elements inside
// it, and an edge does not stand in for one of its end vertices.
TEST_F(AdjacencyStepsTest, ValuesThatAreNoVertexAreDropped) {
  for (const std::string& script :
       {std::string("g.inject(1).out()"), std::string("g.inject('x').both()"),
        std::string("g.inject([1]).inE()"), fromAnn(".outE().out()"), fromAnn(".outE().bothE()")}) {
    EXPECT_EQ(run(script), std::vector<GremlinValue>{}) << script;
  }
}

// ---------------------------------------------------------------------------------
// On a graph held in memory

using testing::MemorySession;

TEST(AdjacencyStepsMemory, TraverserStateCarriesOverAndThePathGrows) {
  MemorySession session;
  session.graph().addVertex(1, "a");
  session.graph().addVertex(2, "b");
  session.graph().addEdge(10, 1, 2, "e");

  values::Vertex start;
  start.id = 1;
  start.label = "a";
  exec::Traverser input = exec::newTraverser(GremlinValue(start));
  input.mutableState().sack = GremlinValue::ofInt(5);
  input.mutableState().labelled.insert("x", GremlinValue::ofString("kept"));
  // Neither script below has a loop, so this entry has no effect on the walk and only has to
  // arrive unchanged.
  input.mutableState().loopCounters.push_back({nullptr, 2});
  std::vector<exec::Traverser> inputs{input};

  // The scripts have no source step because the traversers are handed in. The list holds a copy,
  // so input stays at hand as the reference for the comparisons.
  for (const char* script : {"g.out()", "g.outE()"}) {
    auto ran = session.runTraversers(script, inputs);
    ASSERT_TRUE(ran) << errorName(ran.error());
    ASSERT_EQ(ran->size(), 1u);
    const exec::Traverser& out = ran->front();
    EXPECT_EQ(out.state().sack, std::optional<GremlinValue>(GremlinValue::ofInt(5))) << script;
    ASSERT_NE(out.state().labelled.find("x"), nullptr);
    EXPECT_EQ(out.state().loopCounters, input.state().loopCounters);
    // The path is the start vertex followed by the result: vertex 2 for out(), edge 10 for outE().
    ASSERT_EQ(out.pathValue().objects.size(), 2u) << script;
    EXPECT_EQ(out.pathValue().objects[0], GremlinValue(start));
    EXPECT_EQ(out.pathValue().objects[1], out.value);
  }
}

TEST(AdjacencyStepsMemory, DanglingEdgeIsSkippedWithAWarning) {
  MemorySession session;
  session.graph().addVertex(1, "a");
  session.graph().addVertex(2, "b");
  session.graph().addVertex(3, "c");
  session.graph().addEdge(10, 1, 2, "e");
  // Vertex 99 is never added. The edge sits between two intact ones, so the result {2, 3} shows
  // that the walk goes on after the skip.
  session.graph().addEdge(11, 1, 99, "e");
  session.graph().addEdge(12, 1, 3, "e");

  korvane::testing::LogCapture log(log::Style::kBracket, log::Level::kWarning);
  auto ran = session.run("g.V(1).out()");
  ASSERT_TRUE(ran) << errorName(ran.error());
  EXPECT_EQ(elementIds(*ran), (Ids{2, 3}));
  // Compares the whole capture, so a second warning or a different wording fails as well.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[warn] (interpreter): skipping dangling edge 11: target vertex 99 "
                             "does not exist"});
  // The edge form does not look at the far end.
  ran = session.run("g.V(1).outE()");
  ASSERT_TRUE(ran);
  EXPECT_EQ(elementIds(*ran), (Ids{10, 11, 12}));
}

// Each row names one read and the id at which it fails. Whatever the walk has found by then, the
// run must return the store's error and no partial result.
TEST(AdjacencyStepsMemory, StoreFailuresEndTheRun) {
  struct Case {
    const char* script;
    const char* operation;
    std::uint64_t id;
  } cases[] = {
      // A far vertex that cannot be read is no dangling edge.
      {"g.V(1).out()", "getVertex", 3},
      {"g.V(1).both()", "inEdges", 1},
      {"g.V(1).outE()", "outEdges", 1},
      {"g.V(1).out()", "edges.next", 1},
  };
  for (const auto& c : cases) {
    MemorySession session;
    for (std::uint64_t id = 1; id <= 3; ++id) session.graph().addVertex(id, "v");
    session.graph().addEdge(10, 1, 2, "e");
    session.graph().addEdge(11, 1, 3, "e");
    // The graph asks this hook about its reads: an error makes that read fail, nullopt lets it go
    // ahead.
    session.graph().failure = [&](std::string_view operation,
                                  std::uint64_t id) -> std::optional<Error> {
      if (operation == c.operation && id == c.id) return Error::LmdbCursorFailed;
      return std::nullopt;
    };
    auto ran = session.run(c.script);
    ASSERT_FALSE(ran) << c.script << " " << c.operation;
    EXPECT_EQ(ran.error(), Error::LmdbCursorFailed) << c.script << " " << c.operation;
  }
}

TEST(AdjacencyStepsMemory, WideVerticesStreamWithinAnyPendingBound) {
  MemorySession session;
  session.graph().addVertex(1, "hub");
  for (std::uint64_t id = 2; id <= 11; ++id) {
    session.graph().addVertex(id, "v");
    session.graph().addEdge(100 + id, 1, id, "e");
  }
  auto bound = [](std::uint64_t max) {
    // Captures max by value because the returned lambda is used after bound() has returned.
    return [max](exec::InterpretOptions& o) { o.maxPendingStates = max; };
  };
  // The walk hands out one neighbour at a time: ten neighbours pass a bound of two.
  for (std::uint64_t max : {10u, 2u}) {
    auto ran = session.run("g.V(1).out()", bound(max));
    ASSERT_TRUE(ran) << errorName(ran.error());
    EXPECT_EQ(ran->size(), 10u);
  }
  // A step that does push many entries at once still meets the bound.
  auto unfolded = session.run("g.inject([1,2,3,4,5,6]).unfold()", bound(3));
  ASSERT_FALSE(unfolded);
  EXPECT_EQ(unfolded.error(), Error::QueryResultTooLarge);
}

TEST(AdjacencyStepsMemory, LongEdgeListsWatchTheShutdownFlag) {
  MemorySession session;
  session.graph().addVertex(1, "hub");
  for (std::uint64_t id = 2; id <= 3001; ++id) {
    session.graph().addVertex(id, "v");
    session.graph().addEdge(10000 + id, 1, id, "e");
  }
  std::atomic<bool> stop{false};
  std::uint64_t reads = 0;
  // This hook never fails a read. It counts vertex reads and raises the flag from inside the walk,
  // at the second neighbour.
  session.graph().failure = [&](std::string_view operation,
                                std::uint64_t id) -> std::optional<Error> {
    if (operation == "getVertex") {
      ++reads;
      if (id == 3) stop = true;
    }
    return std::nullopt;
  };
  auto ran = session.run("g.V(1).out()", [&](exec::InterpretOptions& o) {
    o.shutdownFlag = &stop;
    // Well above the 3000 neighbours, so the pending bound cannot be what ends the run.
    o.maxPendingStates = 10000;
  });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::ShuttingDown);
  // V(1) read the hub; the walk stopped long before the end of the list.
  EXPECT_GE(reads, 3u);
  // One read for the hub plus at most 1024 neighbours: the walk may look at the flag at intervals
  // and need not do so for each edge, but 3000 reads would be too late.
  EXPECT_LE(reads, 1u + 1024u);
}

}  // namespace
}  // namespace korvane::exec
