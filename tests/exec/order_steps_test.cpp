// order with by() modulators and tokens, the fused limit, order(local), and the
// comparison every sort uses.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/exec/ordering.h"
#include "engine/exec/value_keys.h"
#include "query/script_fixture.h"
#include "support/modern_graph.h"
#include "support/value_makers.h"

namespace korvane::exec {
namespace {

using values::GremlinValue;
using values::ValueKind;

using korvane::testing::B;
using korvane::testing::D;
using korvane::testing::I;
using korvane::testing::L;
using korvane::testing::S;

TEST(CompareForOrder, FirstUnequalKeyDecidesInItsDirection) {
  const std::uint8_t flags[] = {0, 1};
  const GremlinValue a[] = {GremlinValue::ofList({I(2)}), I(1)};
  const GremlinValue b[] = {GremlinValue::ofList({I(1)}), I(2)};
  EXPECT_FALSE(compareForOrder(flags, a, b));
  EXPECT_TRUE(compareForOrder(flags, b, a));
  EXPECT_FALSE(compareForOrder(flags, a, a));
}

TEST(CompareForOrder, OrderTokens) {
  EXPECT_EQ(orderTokenOf(S("desc")), OrderToken::kDesc);
  EXPECT_EQ(orderTokenOf(S("decr")), OrderToken::kDesc);
  EXPECT_EQ(orderTokenOf(S("incr")), OrderToken::kAsc);
  EXPECT_EQ(orderTokenOf(S("shuffle")), OrderToken::kShuffle);
  EXPECT_FALSE(isOrderToken(S("Desc")));
  EXPECT_FALSE(isOrderToken(I(1)));
}

class OrderStepTest : public query::testing::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    for (const auto& script : korvane::testing::modernGraphScripts()) run(script);
  }
};

TEST_F(OrderStepTest, SortsByValuesKeysAndTokens) {
  expectCases({
      {"g.inject(3, 1, 2).order()", "1 | 2 | 3"},
      // Across kinds in Gremlin's order: booleans, numbers, texts.
      {"g.inject(2.5, 'b', 1, 'a', true).order()", "true | 1 | 2.5 | 'a' | 'b'"},
      {"g.inject(2.5, 'b', 1, 'a', true).order().by(desc)", "'b' | 'a' | 2.5 | 1 | true"},
      // Equal keys keep their arrival order.
      {"g.inject(2.0, 1, 2).order()", "1 | 2.0 | 2"},
      {"g.V().order().by('name').values('name')",
       "'josh' | 'lop' | 'marko' | 'peter' | 'ripple' | 'vadas'"},
      // Vertices without an age are left out.
      {"g.V().order().by('age', desc).values('name')", "'peter' | 'josh' | 'marko' | 'vadas'"},
      {"g.V().order().by('age', desc).limit(2).values('name')", "'peter' | 'josh'"},
      {"g.V().order().by(label).by('name', decr).values('name')",
       "'vadas' | 'peter' | 'marko' | 'josh' | 'ripple' | 'lop'"},
      // A child traversal as key: by number of out-edges, then by name.
      {"g.V().order().by(__.out().count(), desc).by('name').limit(3).values('name')",
       "'marko' | 'josh' | 'peter'"},
      {"g.V().values('age').order().tail(2)", "32L | 35L"},
      {"g.V().hasLabel('person').values('age').order().by(desc).limit(0)", ""},
  });
}

TEST_F(OrderStepTest, ShuffleReordersAtRandom) {
  std::set<std::string> seen;
  for (int i = 0; i < 20 && seen.size() < 2; ++i) {
    auto values = run("g.inject(1, 2, 3, 4, 5, 6, 7, 8).order().by(shuffle)");
    ASSERT_EQ(values.size(), 8u);
    seen.insert(valueToKeyText(GremlinValue::ofList(values)));
  }
  EXPECT_GE(seen.size(), 2u) << "twenty shuffles of eight values all came out the same";
}

TEST_F(OrderStepTest, LocalOrderSortsTheCollectionInHand) {
  EXPECT_EQ(run("g.inject([3, 1, 2]).order(local)"),
            (std::vector<GremlinValue>{GremlinValue::ofList({I(1), I(2), I(3)})}));
  EXPECT_EQ(run("g.inject([3, 1, 2]).order(local).by(desc)"),
            (std::vector<GremlinValue>{GremlinValue::ofList({I(3), I(2), I(1)})}));
  auto folded = run("g.V().hasLabel('person').fold().order(local).by('age', desc)");
  ASSERT_EQ(folded.size(), 1u);
  ASSERT_TRUE(folded[0].is(ValueKind::kList));
  std::vector<std::string> names;
  for (const auto& v : folded[0].get<ValueKind::kList>().items) {
    names.push_back(
        run("g.V(" + std::to_string(v.get<ValueKind::kVertex>().id) + ").values('name')")[0]
            .asString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"peter", "josh", "marko", "vadas"}));
  // g.V().fold().order(local): every vertex, by id.
  auto all = run("g.V().fold().order(local)");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].get<ValueKind::kList>().items.size(), 6u);
  // A value that is no collection passes unchanged.
  EXPECT_EQ(run("g.inject(5).order(local)"), std::vector<GremlinValue>{I(5)});
}

TEST_F(OrderStepTest, EachOrderStepHasItsOwnBuffer) {
  // Two orders in sequence sort twice, each by its own modulator.
  EXPECT_EQ(run("g.inject(1, 3, 2).order().by(desc).order()"),
            (std::vector<GremlinValue>{I(1), I(2), I(3)}));
  // A by() after a step that takes none is refused.
  EXPECT_EQ(runError("g.inject(1).by('x')"), Error::TooManyModulators);
}

// A limit or range after order() bounds the sort: only the records the cut can reach
// are held, so a top-n over more records than the query's budget holds is answered,
// ties in arrival order; a range still runs on what is kept.
TEST_F(OrderStepTest, CutAfterOrderHoldsOnlyTheRecordsItReaches) {
  env.values["KORVANEDB_PLANNER_MODE"] = "old";
  write([&](storage::GraphStore& graph, storage::Transaction txn) -> Result<void> {
    for (std::int64_t i = 0; i < 3000; ++i) {
      auto id = graph.addVertex(txn, "n");
      if (!id) return fail(id.error());
      // Every value twice: 0, 0, 1, 1, ...
      KORVANE_TRY_VOID(graph.setProperty(txn, *id, "w", storage::PropertyValue::ofInteger(i / 2)));
      KORVANE_TRY_VOID(graph.setProperty(txn, *id, "i", storage::PropertyValue::ofInteger(i)));
    }
    return {};
  });
  env.values["KORVANEDB_RESULT_BUDGET_BYTES"] = "65536";
  expectCases({
      {"g.V().hasLabel('n').order().by('w', desc).range(1, 4).values('i')",
       "2999L | 2996L | 2997L"},
      {"g.V().hasLabel('n').order().by('w', desc).limit(3).values('i')", "2998L | 2999L | 2996L"},
      {"g.V().hasLabel('n').order().by('w').range(2, 3).values('i')", "2L"},
      {"g.V().hasLabel('n').order().by('w').range(2, 2).values('i')", ""},
  });
  // Without a cut every record is held: more than this budget.
  EXPECT_EQ(runError("g.V().hasLabel('n').order().by('w', desc).values('i')"),
            Error::QueryResultTooLarge);
}

TEST_F(OrderStepTest, BadLimitAfterOrderIsRefused) {
  EXPECT_EQ(runError("g.inject(1, 2).order().limit(-2)"), Error::UnsupportedGremlinArgument);
}

}  // namespace
}  // namespace korvane::exec
