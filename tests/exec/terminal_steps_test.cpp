// Reducing, collecting and stream steps, and the empty-input marker.

#include <gtest/gtest.h>

#include <limits>

#include "script_cases.h"

namespace korvane::exec::testing {
namespace {

using values::ValueKind;

class TerminalStepsTest : public ScriptCaseTest {};

TEST_F(TerminalStepsTest, ReducersOverInput) {
  check({
      {"g.inject(1,2).count()", "2L"},
      // Ints sum to an int, widened to a long once the total leaves the int range;
      // any double makes a double; sum and mean refuse texts, and skip nulls.
      {"g.inject(1,2).sum()", "3"},
      {"g.inject(2147483647,1).sum()", "2147483648L"},
      {"g.inject(3000000000,1).sum()", "3000000001L"},
      {"g.inject(1,2.5).sum()", "3.5"},
      {"g.inject(1,2).mean()", "1.5"},
      {"g.inject('a').mean()", "", "InvalidType"},
      {"g.inject(null).mean()", ""},
      {"g.inject(1,3,2).max()", "3"},
      {"g.inject('b','c','a').max()", "'c'"},
      {"g.inject(3,1,2).min()", "1"},
      {"g.inject(1,2).fold()", "[1, 2]"},
      {"g.inject('a','b').sum()", "", "InvalidType"},
      {"g.inject(null, 2, null).sum()", "2"},
      // The local forms reduce the collection in hand.
      {"g.inject([1,2,3]).sum(local)", "6"},
      {"g.inject([1,2.5]).max(local)", "2.5"},
      {"g.inject([4,2]).mean(local)", "3.0"},
      {"g.inject([]).sum(local)", ""},
      {"g.inject(7).min(local)", "7"},
      // A later equal value does not replace the first; NaN never replaces a number.
      {"g.inject(2, 2.0).max()", "2"},
  });
}

TEST_F(TerminalStepsTest, SumOfLongsThatLeaveTheRangeIsOverflow) {
  auto ran = session.run("g.inject(9223372036854775807, 1).sum()");
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), Error::Overflow);
  // Large longs keep every digit.
  EXPECT_EQ(session.values("g.inject(9007199254740993, 0).sum()"), Values{L(9007199254740993)});
  EXPECT_EQ(session.values("g.inject(9007199254740993, 9007199254740992).max()"),
            Values{L(9007199254740993)});
}

TEST_F(TerminalStepsTest, ReducersThatNothingReachedCompleteFromTheMarker) {
  check({
      {"g.inject(1).none().count()", "0L"},
      {"g.inject(1).none().fold()", "[]"},
      {"g.inject(1).none().sum()", ""},
      {"g.inject(1).none().mean()", ""},
      {"g.inject(1).none().max()", ""},
      {"g.inject(1).none().min()", ""},
      // The completed count is dropped by the filter; the later count is starved
      // and gets its own marker.
      {"g.inject(1,2).count().none().count()", "0L"},
      {"g.inject(1,2).count().fold()", "[2L]"},
  });
}

TEST_F(TerminalStepsTest, CountLocalGivesTheSizeOfEachValue) {
  EXPECT_EQ(session.values("g.inject([1,2,3]).count(local)"), Values{L(3)});
  EXPECT_EQ(session.values("g.inject(['a':1,'b':2]).count(local)"), Values{L(2)});
  EXPECT_EQ(session.values("g.inject('x').count(local)"), Values{L(1)});
  testing::RunSetup nullInput;
  nullInput.inputs.push_back(exec::newTraverser(GremlinValue::null()));
  EXPECT_EQ(session.values("g.count(local)", nullInput), Values{L(0)});
  EXPECT_EQ(session.values("g.inject([1,2],[3]).count(local)"), (Values{L(2), L(1)}));
}

TEST_F(TerminalStepsTest, UnfoldKeepsTheOrderOfItsInput) {
  EXPECT_EQ(session.values("g.inject([1,2,3]).unfold()"), (Values{I(1), I(2), I(3)}));
  EXPECT_EQ(session.values("g.inject(['a':1,'b':2]).unfold()"),
            (Values{MapOf({{"a", I(1)}}), MapOf({{"b", I(2)}})}));
  EXPECT_EQ(session.values("g.inject(5).unfold()"), Values{I(5)});
  EXPECT_EQ(session.values("g.inject([]).unfold()"), Values{});
  EXPECT_EQ(session.values("g.inject([1,2],[3]).unfold()"), (Values{I(1), I(2), I(3)}));
}

TEST_F(TerminalStepsTest, FoldThenUnfoldRoundTrips) {
  EXPECT_EQ(session.values("g.inject(1,2,3).fold().unfold()"), (Values{I(1), I(2), I(3)}));
  EXPECT_EQ(session.values("g.inject(1,2,3).fold().count(local)"), Values{L(3)});
}

TEST_F(TerminalStepsTest, BarrierHoldsEveryTraverserUntilAllArrived) {
  // Without the barrier the first traverser reaches fold's neighbour count before
  // the second exists; with it, both are folded after both passed the barrier.
  EXPECT_EQ(session.values("g.inject(1,2,3).barrier()"), (Values{I(1), I(2), I(3)}));
  EXPECT_EQ(session.values("g.inject(1,2).barrier().inject(9)"), (Values{I(9), I(1), I(2)}));
  // The count below the barrier completes first; the barrier then releases nothing.
  EXPECT_EQ(session.values("g.inject(1,2).count().barrier()"), Values{L(2)});
  // A barrier before a count: the count sees every released traverser.
  EXPECT_EQ(session.values("g.inject(1,2,3).barrier().count()"), Values{L(3)});
}

TEST_F(TerminalStepsTest, TerminalAndPassThroughSteps) {
  EXPECT_EQ(session.values("g.inject(1,2).identity()"), (Values{I(1), I(2)}));
  EXPECT_EQ(session.values("g.inject(1,2).__()"), (Values{I(1), I(2)}));
  EXPECT_EQ(session.values("g.inject(1,2).iterate()"), Values{});
  EXPECT_EQ(session.values("g.inject(1,2).discard()"), Values{});
  // toList finishes the traverser at once: the steps after it never run.
  EXPECT_EQ(session.values("g.inject(1).toList().fail('unreached')"), Values{I(1)});
  // A final toSet gives each value once: the server sends a set's members as results.
  EXPECT_EQ(session.values("g.inject(2,1,2,1,3).toSet()"), (Values{I(2), I(1), I(3)}));
}

}  // namespace
}  // namespace korvane::exec::testing
