// What a loop may make: a reducing step in its body keeps the pass count, paths and
// nested values stay within the query's bounds, and whatever a run made is freed
// without running out of stack, however long it grew.

#include <gtest/gtest.h>

#include <string>

#include "engine/values/nesting.h"
#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class LoopBoundsTest : public ModernFixture {};

TEST_F(LoopBoundsTest, AReducingStepInTheBodyKeepsThePassCount) {
  const struct {
    const char* script;
    Texts expected;
  } cases[] = {
      {"g.inject(1).repeat(__.fold()).times(3)", {"[[[1]]]"}},
      {"g.inject(1, 2).repeat(fold()).times(2)", {"[[1, 2]]"}},
      // times(0) after repeat() is a do-while: one pass.
      {"g.inject(1).repeat(fold()).times(0)", {"[1]"}},
      {"g.inject(1, 2, 3).repeat(count()).times(2)", {"1"}},
      {"g.inject(1).repeat(fold().unfold()).times(5)", {"1"}},
      {"g.inject('a').repeat(groupCount()).times(1)", {"{a: 1}"}},
      {"g.inject(1).repeat(fold()).emit().times(2)", {"[1]", "[[1]]"}},
      {"g.inject(1).repeat(fold()).until(loops().is(2))", {"[[1]]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ordered(c.script), c.expected) << c.script;
}

TEST_F(LoopBoundsTest, ValuesNestNoDeeperThanTheBound) {
  std::string deep = "g.inject(1)";
  for (int i = 0; i < values::kMaxValueNesting - 1; ++i) deep += ".fold()";
  EXPECT_EQ(ordered(deep).size(), 1u);
  EXPECT_EQ(runError(deep + ".fold().fold()"), Error::QueryResultTooLarge);
  EXPECT_EQ(runError("g.inject(1).repeat(fold()).times(10000000)"), Error::QueryResultTooLarge);
  EXPECT_EQ(runError("g.inject(1).repeat(fold())"), Error::QueryResultTooLarge);
  EXPECT_EQ(runError("g.inject(1).repeat(project('a').by(identity())).times(100000)"),
            Error::QueryResultTooLarge);
}

TEST_F(LoopBoundsTest, PathsGrowNoLongerThanThePendingBound) {
  env.values["KORVANEDB_MAX_PENDING_STATES"] = "20000";
  EXPECT_EQ(runError("g.inject(1).repeat(__.map(__.loops())).times(10000000).path()"),
            Error::QueryResultTooLarge);
  // A path within the bound is answered (its first object is the injected value
  // or not, as paths of injected values go).
  auto shorter = ordered("g.inject(1).repeat(map(loops())).times(19000).path().unfold().count()");
  ASSERT_EQ(shorter.size(), 1u);
  EXPECT_TRUE(shorter[0] == "19000" || shorter[0] == "19001") << shorter[0];
}

// Ten million passes with the server's own bounds: the run ends with a named error
// and everything it built is freed without a crash.
TEST_F(LoopBoundsTest, TenMillionPassesEndWithANamedError) {
  const Error error = runError("g.inject(1).repeat(__.map(__.loops())).times(10000000).path()");
  EXPECT_TRUE(error == Error::QueryResultTooLarge || error == Error::TraversalTimeout)
      << errorName(error);
}

TEST_F(LoopBoundsTest, EndlessLoopsOverPathsEndAtTheTimeLimit) {
  env.values["KORVANEDB_TRAVERSAL_TIMEOUT_MS"] = "1500";
  for (const char* script :
       {"g.inject(1).repeat(map(loops())).path()", "g.inject(1).repeat(map(loops())).simplePath()",
        "g.inject(1).repeat(map(loops())).cyclicPath()",
        "g.V().has('name','marko').repeat(both()).simplePath().path()"}) {
    const Error error = runError(script);
    EXPECT_TRUE(error == Error::QueryResultTooLarge || error == Error::TraversalTimeout)
        << script << ": " << errorName(error);
  }
}

}  // namespace
}  // namespace korvane::query::testing
