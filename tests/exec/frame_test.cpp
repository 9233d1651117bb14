// The executor frame: entry, the step loop, the flush, limits, paging, profiling and
// the error exits, driven through scripts as a user would write them.

#include <gtest/gtest.h>

#include <atomic>

#include "engine/exec/interpret_internal.h"
#include "exec_session.h"
#include "support/log_capture.h"

namespace korvane::exec {
namespace {

using exec::Traverser;
using testing::D;
using testing::ExecSession;
using testing::I;
using testing::L;
using testing::Lst;
using testing::RunSetup;
using testing::S;
using values::GremlinValue;

// GoogleTest builds a new fixture object for each test, so no test sees the session state another
// one left. Most tests send a script through the session; the first two call InterpretInternal
// directly, because they check what the run does to the traverser list the caller handed in.
class FrameTest : public ::testing::Test {
 protected:
  ExecSession session;
};

// Takes the list by value so each element can be moved into its traverser. The order is kept,
// which the tests on result order rely on.
std::vector<Traverser> inputs(std::vector<GremlinValue> values) {
  std::vector<Traverser> out;
  for (auto& v : values) out.push_back(exec::newTraverser(std::move(v)));
  return out;
}

TEST_F(FrameTest, EmptyStepListReturnsTheInputOrOneNull) {
  // No steps, no input: one traverser around null.
  std::vector<Traverser> traversers;
  exec::TraversalState state;
  exec::InterpretOptions options;
  options.service = &session.service();
  auto txn = session.service().graph().beginRead();
  ASSERT_TRUE(txn);
  // The traverser list is both input and output: it goes in with the starting traversers and holds
  // the results after a successful run.
  ASSERT_TRUE(InterpretInternal(options, std::span<const values::Step>(), traversers,
                                monotonicMillis(), *txn, state));
  ASSERT_EQ(traversers.size(), 1u);
  EXPECT_EQ(traversers[0].value, GremlinValue::null());

  // No steps, inputs a, b, c: they finish in their order.
  traversers = inputs({S("a"), S("b"), S("c")});
  // The same state object already served the run above, so it is reset before it is used again.
  // The options and the read transaction are shared by both runs.
  exec::initTraversalState(state);
  ASSERT_TRUE(InterpretInternal(options, std::span<const values::Step>(), traversers,
                                monotonicMillis(), *txn, state));
  ASSERT_EQ(traversers.size(), 3u);
  EXPECT_EQ(traversers[0].value, S("a"));
  EXPECT_EQ(traversers[2].value, S("c"));
  session.service().graph().abort(*txn);
}

TEST_F(FrameTest, FailureLeavesTheCallersListAsItWas) {
  RunSetup setup;
  setup.inputs = inputs({I(7), I(8)});
  std::vector<Traverser> traversers = setup.inputs;
  // identity() comes before fail(), so the traversers have already been through a step when the
  // run breaks off. The list must still hold 7 and 8 then, not a half-processed stream. The parse
  // result owns the steps handed to the run and has to outlive it.
  auto parsed = gremlin::parseGremlin("g.identity().fail('x')");
  ASSERT_TRUE(parsed);
  exec::TraversalState state;
  exec::InterpretOptions options;
  options.service = &session.service();
  auto txn = session.service().graph().beginRead();
  ASSERT_TRUE(txn);
  korvane::testing::LogCapture logs;
  auto ran = InterpretInternal(options, parsed->steps, traversers, monotonicMillis(), *txn, state);
  // Ends the transaction before the first assertion on the outcome, since a failing ASSERT returns
  // from the test at once and would skip it.
  session.service().graph().abort(*txn);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::GremlinFail);
  ASSERT_EQ(traversers.size(), 2u);
  EXPECT_EQ(traversers[0].value, I(7));
  EXPECT_EQ(traversers[1].value, I(8));
}

TEST_F(FrameTest, InjectYieldsItsArgumentsInOrder) {
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // more macro arguments. The lists with one element need none.
  EXPECT_EQ(session.values("g.inject(1,2,3)"), (std::vector{I(1), I(2), I(3)}));
  EXPECT_EQ(session.values("g.inject()"), std::vector<GremlinValue>{});
  EXPECT_EQ(session.values("g.inject(1).constant(5)"), std::vector{I(5)});
  // constant() without an argument yields nothing for the traverser that reaches it, not a null.
  EXPECT_EQ(session.values("g.inject(1).constant()"), std::vector<GremlinValue>{});
}

TEST_F(FrameTest, InjectInMidTraversalAddsItsValuesOnceAheadOfTheStream) {
  // Two traversers arrive at the second inject, yet 9 appears once. Adding it per traverser would
  // give four results here, and 2 + 2 * 2 = 6 instead of 4 in the count below.
  EXPECT_EQ(session.values("g.inject(1,2).inject(9)"), (std::vector{I(9), I(1), I(2)}));
  EXPECT_EQ(session.values("g.inject(1,2).inject(8,9).count()"), std::vector{L(4)});
}

TEST_F(FrameTest, UnrecognizedStepFailsEvenWhereNoTraverserReachesIt) {
  korvane::testing::LogCapture logs;
  // The step is reached in the first script, cut off by none() in the second, and cut off inside a
  // child traversal in the third. The refusal therefore cannot depend on a traverser arriving.
  for (const char* script :
       {"g.inject(1).foo()", "g.inject(1).none().foo()", "g.inject(1).filter(__.none().foo())"}) {
    // Without this, the warning from an earlier script would satisfy the check for a later one.
    logs.clear();
    auto refused = session.run(script);
    ASSERT_FALSE(refused) << script;
    EXPECT_EQ(refused.error(), Error::UnrecognizedGremlinStep) << script;
    EXPECT_TRUE(logs.contains("[warn] (interpreter): Unrecognized Gremlin step 'foo'")) << script;
  }
}

TEST_F(FrameTest, FailLogsItsMessage) {
  // Pairs a script with the log line it must produce. A number as the argument gives the same line
  // as no argument, and a newline in the text comes out as the four characters \x0a.
  struct Case {
    const char* script;
    const char* line;
  } cases[] = {
      {"g.inject(1).fail('boom')",
       "[warn] (interpreter): fail() step deliberately aborted the traversal: boom"},
      {"g.inject(1).fail()",
       "[warn] (interpreter): fail() step deliberately aborted the traversal: (no message)"},
      {"g.inject(1).fail(42)",
       "[warn] (interpreter): fail() step deliberately aborted the traversal: (no message)"},
      // A client's text cannot start a log line of its own.
      {"g.inject(1).fail('a\n[err] (main): forged')",
       "[warn] (interpreter): fail() step deliberately aborted the traversal: a\\x0a[err] (main): "
       "forged"},
  };
  for (const auto& c : cases) {
    korvane::testing::LogCapture logs;
    auto ran = session.run(c.script);
    ASSERT_FALSE(ran) << c.script;
    EXPECT_EQ(ran.error(), Error::GremlinFail) << c.script;
    EXPECT_TRUE(logs.contains(c.line)) << c.script;
  }
}

TEST_F(FrameTest, TimeLimitCoversTheRun) {
  RunSetup expired;
  expired.options = [](exec::InterpretOptions& o) { o.timeoutMs = 1000; };
  // Setting the start into the past tests the limit without sleeping: 5000 ms have gone by against
  // a limit of 1000. The second run has used 5000 of 60000 ms and goes through.
  expired.startMillis = monotonicMillis() - 5000;
  auto ran = session.run("g.inject(1)", expired);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::TraversalTimeout);

  // Time left over: runs.
  RunSetup fresh;
  fresh.options = [](exec::InterpretOptions& o) { o.timeoutMs = 60000; };
  fresh.startMillis = monotonicMillis() - 5000;
  EXPECT_EQ(session.values("g.inject(1)", fresh), std::vector{I(1)});
}

TEST_F(FrameTest, ShutdownStopsTheRun) {
  // The options keep the address of this flag, so it must outlive both runs.
  std::atomic<bool> stop{true};
  RunSetup setup;
  setup.options = [&](exec::InterpretOptions& o) { o.shutdownFlag = &stop; };
  auto ran = session.run("g.inject(1)", setup);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::ShuttingDown);
  // The same setup runs once the flag is down, so an earlier stop leaves nothing behind in the
  // session.
  stop = false;
  EXPECT_EQ(session.values("g.inject(1)", setup), std::vector{I(1)});
}

TEST_F(FrameTest, PendingBoundStopsAnExpansionThatWouldExhaustMemory) {
  RunSetup setup;
  setup.options = [](exec::InterpretOptions& o) { o.maxPendingStates = 2; };
  auto ran = session.run("g.inject(1,2,3,4,5)", setup);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::QueryResultTooLarge);
  // Three results pass under a bound of 2, so the bound is no plain cap on the number of results.
  // Five exceed it, from unfold() as well as from inject().
  EXPECT_EQ(session.values("g.inject([1,2,3]).unfold()", setup).size(), 3u);
  auto unfolded = session.run("g.inject([1,2,3,4,5]).unfold()", setup);
  ASSERT_FALSE(unfolded);
  EXPECT_EQ(unfolded.error(), Error::QueryResultTooLarge);
}

TEST_F(FrameTest, WritingStepsAreRefusedInAReadOnlySession) {
  RunSetup setup;
  setup.options = [](exec::InterpretOptions& o) { o.readOnlySession = true; };
  for (const char* script :
       {"g.addV('person')", "g.inject(1).drop()", "g.inject(1).property('k', 1)",
        "g.inject(1).mergeV([:])", "g.inject(1).increment('k', 1)"}) {
    auto ran = session.run(script, setup);
    ASSERT_FALSE(ran) << script;
    EXPECT_EQ(ran.error(), Error::ReadOnlySession) << script;
  }
  // A writing step that no traverser reaches refuses nothing.
  EXPECT_EQ(session.values("g.inject(1).none().drop()", setup), std::vector<GremlinValue>{});
}

TEST_F(FrameTest, StepsThatTouchTheGraphRefuseARunWithoutADatabase) {
  // The elements are built by hand, so the scripts can start from them without a graph. The edge
  // is a loop from vertex 1 to itself.
  values::Vertex vertex;
  vertex.id = 1;
  vertex.label = "a";
  values::Edge edge;
  edge.id = 2;
  edge.label = "e";
  edge.outVId = 1;
  edge.inVId = 1;
  auto noDatabase = [&](GremlinValue input) {
    RunSetup setup;
    setup.options = [](exec::InterpretOptions& o) { o.service = nullptr; };
    setup.inputs.push_back(exec::newTraverser(std::move(input)));
    return setup;
  };
  // Each reaches the graph from an element, through a different family of steps.
  for (const char* script :
       {"g.valueMap()", "g.elementMap()", "g.propertyMap()", "g.properties()", "g.values('k')",
        "g.out()", "g.bothE()", "g.drop()", "g.property('k', 1)", "g.has('k', 1)",
        "g.order().by('k')", "g.group().by('k')", "g.dedup().by('k')", "g.project('a').by('k')",
        "g.E()", "g.V()", "g.addV('x')", "g.mergeV([:])"}) {
    for (const GremlinValue& input : {GremlinValue(vertex), GremlinValue(edge)}) {
      auto ran = session.run(script, noDatabase(input));
      // Only the edge input may succeed. If a script fails on the edge, it must still fail with
      // the same error as on the vertex.
      if (ran && input.is(values::ValueKind::kEdge)) continue;  // a vertex step an edge skips
      ASSERT_FALSE(ran) << script;
      EXPECT_EQ(ran.error(), Error::NoDatabaseSelected) << script << ": " << errorName(ran.error());
    }
  }
  // Stands apart from the list because addE needs a target. identity() makes the incoming vertex
  // its own target.
  auto added = session.run("g.addE('x').to(__.identity())", noDatabase(GremlinValue(vertex)));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), Error::NoDatabaseSelected);
  // A value that is no element asks nothing of the graph.
  RunSetup plain;
  plain.options = [](exec::InterpretOptions& o) { o.service = nullptr; };
  EXPECT_EQ(session.values("g.inject(1).valueMap()", plain), std::vector<GremlinValue>{});
  EXPECT_EQ(session.values("g.inject(1).out()", plain), std::vector<GremlinValue>{});
}

TEST_F(FrameTest, ProfileRecordsEveryTopLevelStep) {
  RunSetup setup;
  setup.profile = true;
  EXPECT_EQ(session.values("g.inject(1,2,3).identity().count()", setup), std::vector{L(3)});
  const auto& state = session.lastState();
  EXPECT_EQ(state.profileOf(0).count, 1u);  // the start traverser
  // The count is of traversers entering a step, not leaving it: inject() takes one and yields
  // three, count() takes three and yields one.
  EXPECT_EQ(state.profileOf(1).count, 3u);
  EXPECT_EQ(state.profileOf(2).count, 3u);
  EXPECT_EQ(state.profileOf(3).count, 0u);  // the finished result is no step
}

TEST_F(FrameTest, ProfileCountsTheFailStep) {
  RunSetup setup;
  setup.profile = true;
  korvane::testing::LogCapture logs;
  EXPECT_FALSE(session.run("g.inject(1).fail('x')", setup));
  // The step is counted although it ended the run, and the profile stays readable after the
  // failure.
  EXPECT_EQ(session.lastState().profileOf(1).count, 1u);
}

TEST_F(FrameTest, WithoutAResumableSourceAPageNeverCutsTheResult) {
  // inject cannot resume after a bookmark: every result comes back, none is lost.
  exec::PagingBookmark bookmark;
  RunSetup setup;
  setup.options = [&](exec::InterpretOptions& o) {
    // The run writes through this pointer, so the bookmark is declared outside the setup and read
    // after the run.
    o.pagingBookmark = &bookmark;
    o.pageSize = 2;
  };
  // All five results come back despite a page size of 2. The bookmark must then stay unpaused and
  // empty, or a caller would ask for a next page that does not exist.
  EXPECT_EQ(session.values("g.inject(1,2,3,4,5)", setup).size(), 5u);
  EXPECT_FALSE(bookmark.paused);
  EXPECT_EQ(bookmark.length, 0);
}

}  // namespace
}  // namespace korvane::exec
