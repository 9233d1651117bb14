// limit, range, skip, timeLimit, coin, tail and sample, in their global and local
// forms, and the early stop of everything that feeds a satisfied limit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/exec/slicing.h"
#include "engine/exec/value_keys.h"
#include "memory_graph.h"
#include "query/script_fixture.h"
#include "support/value_makers.h"

namespace korvane::exec {
namespace {

using values::GremlinValue;
using values::ValueKind;
using Values = std::vector<GremlinValue>;

using korvane::testing::I;
using korvane::testing::Lst;

class SliceStepTest : public query::testing::ScriptFixture {};

std::set<std::string> keys(const Values& values) {
  std::set<std::string> out;
  for (const auto& v : values) out.insert(valueToKeyText(v));
  return out;
}

TEST_F(SliceStepTest, StreamWindows) {
  expectCases({
      {"g.inject(1, 2, 3, 4, 5).limit(2)", "1 | 2"},
      {"g.inject(1, 2, 3).limit()", "1 | 2 | 3"},
      // A count that is no number is refused.
      {"g.inject(1, 2, 3).limit('x')", "", "UnsupportedGremlinArgument"},
      {"g.inject(1, 2, 3).limit(null)", "", "UnsupportedGremlinArgument"},
      {"g.inject(1, 2, 3).limit(0)", ""},
      {"g.inject(1, 2, 3).limit(2.7)", "1 | 2"},
      {"g.inject(1, 2, 3, 4, 5).range(1, 3)", "2 | 3"},
      {"g.inject(1, 2, 3, 4, 5).range(2, -1)", "3 | 4 | 5"},
      {"g.inject(1, 2, 3, 4, 5).range(2)", "3 | 4 | 5"},
      {"g.inject(1, 2, 3, 4, 5).range(-5, 2)", "1 | 2"},
      {"g.inject(1, 2, 3, 4, 5).skip(2)", "3 | 4 | 5"},
      {"g.inject(1, 2, 3).skip(-1)", "1 | 2 | 3"},
      {"g.inject(1, 2, 3, 4, 5).tail(2)", "4 | 5"},
      {"g.inject(1, 2, 3).tail()", "3"},
      {"g.inject(1, 2, 3).tail('x')", "", "UnsupportedGremlinArgument"},
      {"g.inject(1, 2, 3).tail(9)", "1 | 2 | 3"},
      {"g.inject(1, 2, 3).timeLimit(0)", ""},
      {"g.inject(1, 2, 3).timeLimit(60000)", "1 | 2 | 3"},
      {"g.inject(1, 2, 3).coin(0.0)", ""},
      {"g.inject(1, 2, 3).coin(1.0)", "1 | 2 | 3"},
      {"g.inject(1, 2, 3).coin()", "1 | 2 | 3"},
      {"g.inject(1, 2, 3).sample(0)", ""},
      {"g.inject(1, 2, 3).sample()", ""},
      // Each limit counts for itself, across the whole run.
      {"g.inject(1, 2, 3, 4).limit(3).limit(2)", "1 | 2"},
  });
}

TEST_F(SliceStepTest, LocalFormsCutTheCollectionInHand) {
  expectCases({
      {"g.inject([1, 2, 3, 4]).limit(local, 2)", "[1, 2]"},
      // One position keeps a list of one; a window past the end an empty list.
      {"g.inject([1, 2, 3]).limit(local, 1)", "[1]"},
      {"g.inject([1, 2, 3]).range(local, 1, 2)", "[2]"},
      {"g.inject([]).limit(local, 1)", "[]"},
      {"g.inject([1, 2, 3]).range(local, 5, 6)", "[]"},
      {"g.inject([1, 2, 3]).range(local, 5, 8)", "[]"},
      {"g.inject([1, 2, 3]).limit(local, 0)", "[]"},
      {"g.inject([1, 2, 3, 4]).range(local, 1, 3)", "[2, 3]"},
      {"g.inject([1, 2, 3, 4]).tail(local, 2)", "[3, 4]"},
      {"g.inject([1, 2, 3, 4]).tail(local)", "[4]"},
      {"g.inject([1, 2, 3, 4]).tail(local, 1)", "[4]"},
      {"g.inject([]).tail(local, 1)", "[]"},
      // A set stays a set, a map a map, empty or not; a path gives a list.
      {"g.inject([1, 2, 3]).dedup(local).limit(local, 1)", "set{1}"},
      {"g.inject([1, 2, 3]).dedup(local).range(local, 4, 5)", "set{}"},
      {"g.inject([a: 1, b: 2]).limit(local, 1)", "{a: 1}"},
      {"g.inject([a: 1, b: 2]).range(local, 3, 4)", "{}"},
      {"g.inject(1).constant(2).path().tail(local, 1)", "[2]"},
      {"g.inject(1).constant(2).path().range(local, 0, 2)", "[1, 2]"},
      {"g.inject([1, 2, 3, 4]).skip(local, 3)", "[4]"},
      // A value that is no collection passes unchanged.
      {"g.inject(7).limit(local, 2)", "7"},
      {"g.inject(7).sample(local, 2)", "7"},
      {"g.inject([1, 2]).sample(local, 0)", "[1, 2]"},
  });

  auto sampled = run("g.inject([1, 2, 3, 4, 5]).sample(local, 2)");
  ASSERT_EQ(sampled.size(), 1u);
  const auto& items = sampled[0].get<ValueKind::kList>().items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[0], items[1]);
}

TEST_F(SliceStepTest, SampleKeepsAUniformChoice) {
  auto some = run("g.inject(1, 2, 3, 4, 5, 6, 7, 8, 9, 10).sample(3)");
  EXPECT_EQ(some.size(), 3u);
  EXPECT_EQ(keys(some).size(), 3u);
  // More than arrive: all of them, in some order.
  auto all = run("g.inject(1, 2, 3, 4, 5, 6, 7, 8, 9, 10).sample(20)");
  EXPECT_EQ(keys(all).size(), 10u);
  // Every arrival can be chosen, the late ones too.
  std::set<std::string> chosen;
  for (int i = 0; i < 200 && chosen.size() < 10; ++i) {
    for (auto& key : keys(run("g.inject(1, 2, 3, 4, 5, 6, 7, 8, 9, 10).sample(1)"))) {
      chosen.insert(key);
    }
  }
  EXPECT_EQ(chosen.size(), 10u);
}

TEST_F(SliceStepTest, CountsThatCannotBeCountsAreRefused) {
  for (const char* script :
       {"g.inject(1).limit(-2)", "g.inject(1).tail(-2)", "g.inject(1).sample(-1)",
        "g.inject(1).range(1, -2)", "g.inject(1).range(3, 1)", "g.inject([1]).limit(local, -2)"}) {
    EXPECT_EQ(runError(script), Error::UnsupportedGremlinArgument) << script;
  }
  // limit(-1) is range(0, -1): no limit.
  EXPECT_EQ(run("g.inject(1, 2).limit(-1)"), (std::vector<GremlinValue>{I(1), I(2)}));
  EXPECT_EQ(run("g.inject([1, 2]).limit(local, -1)"),
            (std::vector<GremlinValue>{Lst({I(1), I(2)})}));
  EXPECT_EQ(run("g.inject(2, 1).order().limit(-1)"), (std::vector<GremlinValue>{I(1), I(2)}));
}

TEST(SliceWindows, CountsBeyondTheRangeAreRefused) {
  for (double bad : {1e300, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto count = readCount(GremlinValue::ofDouble(bad), 0);
    ASSERT_FALSE(count) << bad;
    EXPECT_EQ(count.error(), Error::UnsupportedGremlinArgument);
  }
  EXPECT_EQ(readCount(GremlinValue::ofDouble(2.9), 0), 2u);
  EXPECT_EQ(readCount(GremlinValue::ofString("x"), 1), 1u);
}

TEST(SliceWindows, ReadWindow) {
  auto window = readWindow(Values{I(2), GremlinValue::ofLong(-1)});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->low, 2u);
  EXPECT_FALSE(window->high);
  EXPECT_TRUE(window->contains(7));
  EXPECT_FALSE(window->contains(1));
}

// A satisfied limit stops the scan and the walks that feed it.
TEST(SliceEarlyStop, LimitStopsItsProducers) {
  testing::MemorySession session;
  constexpr std::uint64_t kVertices = 2000;
  for (std::uint64_t id = 1; id <= kVertices; ++id) session.graph().addVertex(id, "v");
  for (std::uint64_t id = 1; id < kVertices; ++id) session.graph().addEdge(id, id, id + 1, "e");
  auto ran = session.run("g.V().out().limit(1)");
  ASSERT_TRUE(ran) << errorName(ran.error());
  EXPECT_EQ(ran->size(), 1u);
  // One vertex of the scan and its one edge: nowhere near the whole graph.
  EXPECT_LT(session.graph().vertexPulls, 10u);
  session.graph().vertexPulls = 0;
  ran = session.run("g.V().out().range(0, 2)");
  ASSERT_TRUE(ran) << errorName(ran.error());
  EXPECT_EQ(ran->size(), 2u);
  EXPECT_LT(session.graph().vertexPulls, 20u);
}

}  // namespace
}  // namespace korvane::exec
