// Child runs, traverser copies and the adjacency stream.

#include "engine/exec/child_traversal.h"

#include <gtest/gtest.h>

#include "../exec/exec_session.h"
#include "engine/exec/step_table.h"
#include "engine/gremlin/parser.h"
#include "fake_graph.h"
#include "support/log_capture.h"

namespace korvane::exec {
namespace {

using exec::Traverser;
using exec::testing::compiledArgument;
using exec::testing::ExecSession;
using exec::testing::I;
using exec::testing::L;
using exec::testing::ParentFrame;
using exec::testing::S;
using values::GremlinValue;
using values::ValueKind;

// Tests the layer beneath the scripts: streams of traversers, copies derived from a parent, child
// traversals run inside a parent frame, and the stream of adjacent vertices or edges. The child
// tests open a read transaction, build a parent frame on it, call the functions directly and abort
// the transaction at the end. The adjacency tests drain streams one result at a time, first over a
// store filled by a committed write transaction, then over a fake graph in which vertices can be
// absent or fail to read.
values::Vertex vertexValue(std::uint64_t id, std::string label) {
  values::Vertex v;
  v.id = id;
  v.label = std::move(label);
  return v;
}

TEST(TraverserStreams, ListAndLimited) {
  std::vector<Traverser> list;
  for (int i = 1; i <= 3; ++i) list.push_back(exec::newTraverser(I(i)));
  // The limit of two is smaller than the list of three, so the third call must report the end
  // although I(3) is still left. The end is a successful result holding an empty optional, which
  // keeps it apart from an error.
  auto stream = TraverserStream::limited(TraverserStream::ofList(std::move(list)), 2);
  auto a = stream.next();
  auto b = stream.next();
  auto c = stream.next();
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(a->has_value() && b->has_value());
  EXPECT_EQ((*a)->value, I(1));
  EXPECT_EQ((*b)->value, I(2));
  EXPECT_FALSE(c->has_value());

  // The opposite case: the source runs out before the limit of five is reached, and that is a
  // plain end too.
  auto empty = TraverserStream::limited(TraverserStream::ofList({}), 5);
  auto none = empty.next();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

class ChildRunTest : public ::testing::Test {
 protected:
  values::StepList steps(std::string_view script) {
    auto parsed = gremlin::parseGremlin(script);
    EXPECT_TRUE(parsed);
    // EXPECT_TRUE does not stop on a parse error, so an empty step list is returned instead of
    // dereferencing the failed result.
    return parsed ? parsed->steps : values::StepList{};
  }
  exec::InterpretOptions options() {
    exec::InterpretOptions o;
    o.service = &session.service();
    return o;
  }

  ExecSession session;
};

TEST_F(ChildRunTest, DeriveStartsAFreshPathFromNullOrExtendsPathAndLabelsTogether) {
  auto txn = session.service().graph().beginRead();
  ASSERT_TRUE(txn);
  auto o = options();
  ParentFrame parent(o, monotonicMillis(), *txn);
  // Set by hand because derive is called directly and no script runs in this frame; the path
  // checks below expect tracking to be on.
  parent.frame.trackPath = true;
  const Frame& frame = parent.frame;

  Traverser start = exec::newTraverser(GremlinValue::null());
  Traverser fromString = frame.derive(start, S("x"));
  // The null start leaves no entry of its own: the path is just "x", not null followed by "x".
  EXPECT_EQ(fromString.pathValue().objects, std::vector<GremlinValue>{S("x")});
  Traverser fromVertex = frame.derive(start, GremlinValue(vertexValue(4, "p")));
  ASSERT_EQ(fromVertex.pathValue().objects.size(), 1u);
  EXPECT_EQ(fromVertex.pathValue().labels.size(), 1u);

  Traverser parentOfChild = exec::newTraverser(GremlinValue(vertexValue(1, "p")));
  parentOfChild.mutableState().labelled.insert("a", I(1));
  Traverser child = frame.derive(parentOfChild, I(5));
  EXPECT_EQ(child.value, I(5));
  // The path grows from [vertex 1] to [vertex 1, 5]. Labels run parallel to the objects, one set
  // per object, so both lists must reach the same length.
  ASSERT_EQ(child.pathValue().objects.size(), 2u);
  EXPECT_EQ(child.pathValue().objects[1], I(5));
  EXPECT_EQ(child.pathValue().labels.size(), 2u);
  EXPECT_NE(child.state().labelled.find("a"), nullptr);
  // The parent is untouched, and so is its state once the child changes its own.
  EXPECT_EQ(parentOfChild.pathValue().objects.size(), 1u);
  // Derived traversers may share state with their parent until one of them writes. This write has
  // to land in the child alone, which keeps "a" from the parent and gains "b".
  child.mutableState().labelled.insert("b", I(2));
  EXPECT_EQ(parentOfChild.state().labelled.find("b"), nullptr);
  EXPECT_NE(child.state().labelled.find("a"), nullptr);

  // Labelling the last object of a path leaves the paths that share it alone.
  Traverser labelled = child;
  labelled.labelLastPathObject("x");
  EXPECT_EQ(labelled.pathValue().labels[1], (values::LabelSet{"x"}));
  EXPECT_TRUE(child.pathValue().labels[1].empty());
  session.service().graph().abort(*txn);
}

TEST_F(ChildRunTest, YesOrNoAndFirstValue) {
  auto txn = session.service().graph().beginRead();
  ASSERT_TRUE(txn);
  auto o = options();
  ParentFrame parent(o, monotonicMillis(), *txn);
  Traverser t = exec::newTraverser(I(7));
  auto compiledSteps = [&](std::string_view script) {
    // Unwraps the compile result without a check, so it is meant only for scripts known to
    // compile. The call sites dereference once more to reach the compiled traversal itself.
    return *exec::compileTraversal(std::make_shared<const values::StepList>(steps(script)));
  };

  // The result is compared with true and false because testing it directly would only tell whether
  // the run succeeded. identity() lets the 7 through and gives true; none() lets nothing through
  // and gives false.
  EXPECT_EQ(runChildTraversal(parent.frame, t, *compiledSteps("g.identity()")), true);
  EXPECT_EQ(runChildTraversal(parent.frame, t, *compiledSteps("g.none()")), false);

  auto firstOf = [&](const GremlinValue& argument) {
    // The local owns the compiled argument for the length of the call, which receives only a raw
    // pointer to it.
    auto compiled = compiledArgument(argument);
    return evalArgumentForTraverser(parent.frame, t, argument, compiled.get());
  };
  // The g.x(...) script is parsed but never run; it only serves to obtain an argument in the form
  // the parser produces.
  auto bytecode = gremlin::parseGremlin("g.x(__.inject(3,4,5))");
  ASSERT_TRUE(bytecode);
  auto first = firstOf(bytecode->steps[0].args[0]);
  ASSERT_TRUE(first);
  // inject first in a child lets the incoming traverser pass before its values.
  EXPECT_EQ(*first, std::optional<GremlinValue>(I(7)));

  auto nothing = gremlin::parseGremlin("g.x(__.none())");
  ASSERT_TRUE(nothing);
  auto none = firstOf(nothing->steps[0].args[0]);
  ASSERT_TRUE(none);
  // A child without results is a success with an empty optional, not an error.
  EXPECT_FALSE(none->has_value());

  // A single step call written as an argument runs like its __. form.
  auto bare = gremlin::parseGremlin("g.x(constant(9))");
  ASSERT_TRUE(bare);
  auto constant = firstOf(bare->steps[0].args[0]);
  ASSERT_TRUE(constant);
  EXPECT_EQ(*constant, std::optional<GremlinValue>(I(9)));

  values::ValueMap map;
  map.insert("a", I(1));
  // A map that holds no traversal comes back unchanged as its own value, whereas the plain string
  // below yields no value.
  auto same = firstOf(GremlinValue(map));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, std::optional<GremlinValue>(GremlinValue(map)));
  EXPECT_FALSE(firstOf(S("a"))->has_value());
  session.service().graph().abort(*txn);
}

TEST_F(ChildRunTest, ChildSharesTheTimeLimitAndNeverSeesThePagingBookmark) {
  auto txn = session.service().graph().beginRead();
  ASSERT_TRUE(txn);
  exec::PagingBookmark bookmark;
  auto o = options();
  o.pagingBookmark = &bookmark;
  o.pageSize = 1;
  o.timeoutMs = 1000;
  Traverser t = exec::newTraverser(I(7));

  // The parent's start is set 5000 ms back while the limit is 1000 ms. The child counts from the
  // parent's start, so it is already over the limit; with a clock of its own it would pass.
  ParentFrame late(o, monotonicMillis() - 5000, *txn);
  auto identity =
      *exec::compileTraversal(std::make_shared<const values::StepList>(steps("g.identity()")));
  auto lateRun = runChildTraversal(late.frame, t, *identity);
  ASSERT_FALSE(lateRun);
  EXPECT_EQ(lateRun.error(), Error::TraversalTimeout);
  // The bookmark must still be in the caller's options after a child run, even after one that
  // ended in an error.
  EXPECT_EQ(o.pagingBookmark, &bookmark);

  // Three results with a page size of one: the child still sees all three.
  ParentFrame parent(o, monotonicMillis(), *txn);
  auto bytecode = gremlin::parseGremlin("g.x(__.inject(1,2).fold())");
  ASSERT_TRUE(bytecode);
  const GremlinValue& argument = bytecode->steps[0].args[0];
  auto compiled = compiledArgument(argument);
  auto folded = evalArgumentForTraverser(parent.frame, t, argument, compiled.get());
  ASSERT_TRUE(folded);
  // inject lets the incoming 7 pass before 1 and 2, and fold gathers all three into one list. A
  // child that obeyed the page size of one would not get this far.
  EXPECT_EQ(**folded, GremlinValue::ofList({I(7), I(1), I(2)}));
  EXPECT_FALSE(bookmark.paused);
  EXPECT_EQ(o.pagingBookmark, &bookmark);
  session.service().graph().abort(*txn);
}

TEST_F(ChildRunTest, AWriteInsideAChildIsRefusedInAReadOnlyRun) {
  auto txn = session.service().graph().beginRead();
  ASSERT_TRUE(txn);
  auto o = options();
  o.readOnlySession = true;
  ParentFrame parent(o, monotonicMillis(), *txn);
  // Written without __., so a classifier that looks only at bytecode misses it.
  auto parsed = gremlin::parseGremlin("g.x(addV('x'))");
  ASSERT_TRUE(parsed);
  const GremlinValue& argument = parsed->steps[0].args[0];
  auto compiled = compiledArgument(argument);
  ASSERT_NE(compiled, nullptr);
  // The write is recognised when the argument is compiled, before anything runs.
  EXPECT_TRUE(compiled->facts.writes);
  auto ran =
      evalArgumentForTraverser(parent.frame, exec::newTraverser(I(1)), argument, compiled.get());
  ASSERT_FALSE(ran);
  // The exact error matters: the refusal has to come from the read-only rule and not from a store
  // call that fails on a read transaction.
  EXPECT_EQ(ran.error(), Error::ReadOnlySession);
  session.service().graph().abort(*txn);
}

class AdjacencyTest : public ChildRunTest {
 protected:
  void SetUp() override {
    auto& graph = session.service().graph();
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn) << errorName(txn.error());
    a = *graph.addVertex(*txn, "person");
    b = *graph.addVertex(*txn, "person");
    c = *graph.addVertex(*txn, "software");
    ASSERT_TRUE(graph.addEdge(*txn, a, b, "knows", {}));
    ASSERT_TRUE(graph.addEdge(*txn, a, c, "created", {}));
    ASSERT_TRUE(graph.addEdge(*txn, a, a, "self", {}));
    // The edges must be committed because walk() opens a new read transaction each time.
    ASSERT_TRUE(graph.commit(*txn));
  }

  // Returns ids in stream order. In edge mode it collects the vertex each edge leaves, not the
  // edge's own id.
  std::vector<std::uint64_t> walk(AdjacencyDirection direction,
                                  std::optional<std::string_view> label, bool vertexMode = true) {
    auto& graph = session.service().graph();
    auto txn = graph.beginRead();
    EXPECT_TRUE(txn);
    std::vector<std::uint64_t> ids;
    {
      Traverser start = exec::newTraverser(GremlinValue(vertexValue(a, "person")));
      auto stream = adjacentVertices(graph, *txn, start, direction, label, vertexMode);
      EXPECT_TRUE(stream) << errorName(stream.error());
      if (stream) {
        for (;;) {
          auto next = stream->next();
          EXPECT_TRUE(next);
          if (!next || !next->has_value()) break;
          const Traverser& t = **next;
          // The path holds the start and the element reached, even though no frame takes part here
          // to switch path tracking on.
          EXPECT_EQ(t.pathValue().objects.size(), 2u);
          if (vertexMode) {
            ids.push_back(t.value.get<ValueKind::kVertex>().id);
          } else {
            ids.push_back(t.value.get<ValueKind::kEdge>().outVId);
          }
        }
        // Asking again after the end must report the end once more, not an error or a repeated
        // element.
        auto after = stream->next();
        EXPECT_TRUE(after && !after->has_value());
      }
    }
    // The stream was destroyed at the end of the block above, so it no longer reads through the
    // transaction when that is aborted.
    graph.abort(*txn);
    return ids;
  }

  std::uint64_t a = 0, b = 0, c = 0;
};

TEST_F(AdjacencyTest, WalksEachDirectionAndLabel) {
  auto out = walk(AdjacencyDirection::kOut, std::nullopt);
  // Only the set of neighbours is checked here, so both sides are sorted; a itself is among them
  // because of the self-loop.
  std::sort(out.begin(), out.end());
  std::vector<std::uint64_t> expected{a, b, c};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(walk(AdjacencyDirection::kOut, "knows"), std::vector<std::uint64_t>{b});
  // The self-loop is the only edge that enters a.
  EXPECT_EQ(walk(AdjacencyDirection::kIn, std::nullopt), std::vector<std::uint64_t>{a});
  // A self-loop is met once as an out-edge and once as an in-edge.
  EXPECT_EQ(walk(AdjacencyDirection::kBoth, "self"), (std::vector<std::uint64_t>{a, a}));
  // Edge mode yields the edges themselves.
  EXPECT_EQ(walk(AdjacencyDirection::kOut, "created", false), std::vector<std::uint64_t>{a});
}

}  // namespace
}  // namespace korvane::exec

namespace korvane::exec {
namespace {

// Reads vertex streams until their end or first error. Ids gathered before an error are still
// returned, and the error argument is written only on failure, so otherwise the caller's initial
// value stays.
std::vector<std::uint64_t> drain(TraverserStream& stream, Error* error = nullptr) {
  std::vector<std::uint64_t> ids;
  for (;;) {
    auto next = stream.next();
    if (!next) {
      if (error != nullptr) *error = next.error();
      break;
    }
    if (!next->has_value()) break;
    ids.push_back((*next)->value.get<values::ValueKind::kVertex>().id);
  }
  return ids;
}

TEST(AdjacencyStream, DanglingEdgeIsSkippedWithAWarning) {
  testing::FakeGraph graph;
  // Vertex 3 is left out although edge 11 points to it, which makes that edge dangling between two
  // intact ones.
  graph.vertexLabels = {{1, "p"}, {2, "p"}, {4, "p"}};
  graph.edgeList = {
      {10, 1, 2, 0, 0, "x", true}, {11, 1, 3, 0, 0, "x", true}, {12, 1, 4, 0, 0, "x", true}};
  values::Vertex start;
  start.id = 1;
  korvane::testing::LogCapture logs;
  auto stream = adjacentVertices(graph, nullptr, exec::newTraverser(values::GremlinValue(start)),
                                 AdjacencyDirection::kOut, std::nullopt);
  ASSERT_TRUE(stream);
  EXPECT_EQ(drain(*stream), (std::vector<std::uint64_t>{2, 4}));
  EXPECT_TRUE(logs.contains(
      "[warn] (interpreter): skipping dangling edge 11: target vertex 3 does not exist"));

  // Any other failure of the vertex read ends the walk with that error.
  graph.failingVertex = 4;
  auto failing = adjacentVertices(graph, nullptr, exec::newTraverser(values::GremlinValue(start)),
                                  AdjacencyDirection::kOut, std::nullopt);
  ASSERT_TRUE(failing);
  // Starts with a different error, so the check below proves that drain stored the stream's own.
  Error error = Error::Unexpected;
  EXPECT_EQ(drain(*failing, &error), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(error, Error::LmdbGetFailed);

  // A value that is no vertex has no adjacency.
  EXPECT_FALSE(adjacentVertices(graph, nullptr, exec::newTraverser(I(1)), AdjacencyDirection::kOut,
                                std::nullopt));
}

}  // namespace
}  // namespace korvane::exec
