// The small "modern" graph, built by one script and queried the way a user would,
// through the in-process script entry the server uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "query/script_fixture.h"

namespace korvane::exec {
namespace {

using values::GremlinValue;
using values::ValueKind;

// Six vertices and six edges in one traversal: each addE finds its ends by name.
constexpr const char* kModernGraph =
    "g.addV('person').property('name', 'marko').property('age', 29)"
    ".addV('person').property('name', 'vadas').property('age', 27)"
    ".addV('software').property('name', 'lop').property('lang', 'java')"
    ".addV('person').property('name', 'josh').property('age', 32)"
    ".addV('software').property('name', 'ripple').property('lang', 'java')"
    ".addV('person').property('name', 'peter').property('age', 35)"
    ".addE('knows').from(V().has('name', 'marko')).to(V().has('name', 'vadas'))"
    ".property('weight', 0.5)"
    ".addE('knows').from(V().has('name', 'marko')).to(V().has('name', 'josh'))"
    ".property('weight', 1.0)"
    ".addE('created').from(V().has('name', 'marko')).to(V().has('name', 'lop'))"
    ".property('weight', 0.4)"
    ".addE('created').from(V().has('name', 'josh')).to(V().has('name', 'ripple'))"
    ".property('weight', 1.0)"
    ".addE('created').from(V().has('name', 'josh')).to(V().has('name', 'lop'))"
    ".property('weight', 0.4)"
    ".addE('created').from(V().has('name', 'peter')).to(V().has('name', 'lop'))"
    ".property('weight', 0.2)";

// Each test gets the graph built afresh by SetUp, so the expected names and counts below hold only
// for these six vertices and six edges.
class ModernGraphTest : public query::testing::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    // addV and addE each replace the traverser's current element, so the long chain yields a
    // single result: the last created edge, from peter to lop. The size is asserted before
    // built[0] is read, and a fatal failure here keeps the test body from running.
    auto built = run(kModernGraph);
    ASSERT_EQ(built.size(), 1u);
    ASSERT_TRUE(built[0].is(ValueKind::kEdge));
    EXPECT_EQ(built[0].get<ValueKind::kEdge>().label, "created");
  }

  // The texts of a run's results, sorted: the queries below promise no order.
  std::vector<std::string> names(std::string_view script) {
    // Duplicates are kept, so a vertex reached twice would show up twice. The kind check is an
    // EXPECT because ASSERT macros need a function returning void; a value that is no string is
    // reported and skipped.
    std::vector<std::string> out;
    for (const auto& value : run(script)) {
      EXPECT_TRUE(value.is(ValueKind::kString)) << script;
      if (value.is(ValueKind::kString)) out.push_back(value.asString());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Returns -1 when the run does not give exactly one long. No real count is negative, so the
  // caller's comparison then fails as well.
  std::int64_t count(std::string_view script) {
    auto values = run(script);
    EXPECT_EQ(values.size(), 1u) << script;
    if (values.size() != 1 || !values[0].is(ValueKind::kLong)) return -1;
    return values[0].asLong();
  }
};

TEST_F(ModernGraphTest, ClassicQueries) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(names("g.V().has('name', 'marko').out('knows').values('name')"),
            (Names{"josh", "vadas"}));
  // Of the ages 29, 27, 32 and 35, only josh's 32 and peter's 35 are above 30.
  EXPECT_EQ(names("g.V().hasLabel('person').has('age', gt(30)).values('name')"),
            (Names{"josh", "peter"}));
  // Counts arrivals, not distinct vertices: lop is reached three times and ripple once.
  EXPECT_EQ(count("g.V().out('created').count()"), 4);
  EXPECT_EQ(count("g.V().count()"), 6);
  // Answered by the edge-count shortcut of the interpreter entry.
  EXPECT_EQ(count("g.E().count()"), 6);
  EXPECT_EQ(names("g.V().hasLabel('software').values('name')"), (Names{"lop", "ripple"}));
  EXPECT_EQ(names("g.V().has('name', 'josh').out('created').has('lang', 'java').values('name')"),
            (Names{"lop", "ripple"}));
  // The upper bound is exclusive: vadas at 27 is in, josh at 32 is not.
  EXPECT_EQ(names("g.V().has('age', between(27, 32)).values('name')"), (Names{"marko", "vadas"}));
  EXPECT_EQ(names("g.V().hasNot('age').values('name')"), (Names{"lop", "ripple"}));
}

// The store holds exactly the six edges, with their weights on the edges.
TEST_F(ModernGraphTest, SixEdgesWithTheirWeights) {
  storage::GraphStore& graph = service().graph();
  auto txn = graph.beginRead();
  ASSERT_TRUE(txn);
  auto edges = graph.edges(*txn, nullptr);
  ASSERT_TRUE(edges);
  std::vector<std::pair<std::string, double>> seen;
  // Two layers per step: a failed read stops the test, while an empty optional marks the end of
  // the edges.
  for (;;) {
    auto next = (*edges)->next();
    ASSERT_TRUE(next);
    if (!next->has_value()) break;
    auto weight = graph.getEdgeProperty(*txn, (*next)->edgeId, "weight");
    ASSERT_TRUE(weight && weight->has_value());
    seen.emplace_back((*next)->label, (**weight).asDouble());
  }
  // The cursor was opened under this transaction, so it is released before the transaction ends.
  edges->reset();
  graph.abort(*txn);
  std::sort(seen.begin(), seen.end());
  // Pairs sort by label, then weight. The doubles are compared exactly, so a weight narrowed to
  // float on the way would fail at 0.2 or 0.4, though not at 0.5 or 1.0.
  std::vector<std::pair<std::string, double>> expected{{"created", 0.2}, {"created", 0.4},
                                                       {"created", 0.4}, {"created", 1.0},
                                                       {"knows", 0.5},   {"knows", 1.0}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace korvane::exec
