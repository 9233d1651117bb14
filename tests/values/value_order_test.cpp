// The one value order and identity every engine road shares.

#include "engine/values/value_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/value_makers.h"

namespace korvane::values {
namespace {

using korvane::testing::B;
using korvane::testing::D;
using korvane::testing::I;
using korvane::testing::L;
using korvane::testing::S;

GremlinValue vertex(std::uint64_t id) {
  Vertex v;
  v.id = id;
  return GremlinValue(std::move(v));
}
GremlinValue edge(std::uint64_t id) {
  Edge e;
  e.id = id;
  return GremlinValue(std::move(e));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ValueOrder, KindsInGremlinOrderAndValuesWithinAKind) {
  // Each value sorts strictly before every later one.
  ValueMap small;
  small.insert("a", I(1));
  ValueMap large;
  large.insert("a", I(2));
  const std::vector<GremlinValue> ascending = {GremlinValue::null(),
                                               B(false),
                                               B(true),
                                               D(-kInf),
                                               L(-3),
                                               I(1),
                                               D(2.5),
                                               L(9007199254740993),
                                               D(kInf),
                                               D(std::nan("")),
                                               GremlinValue::ofDate(-1),
                                               GremlinValue::ofDate(0),
                                               GremlinValue::ofDate(1690934400000),
                                               S(""),
                                               S("a"),
                                               S("ab"),
                                               S("b"),
                                               S("\xc3\xa9"),
                                               GremlinValue(Uuid{}),
                                               vertex(1),
                                               vertex(7),
                                               edge(2),
                                               GremlinValue::ofList({}),
                                               GremlinValue::ofList({I(1)}),
                                               GremlinValue::ofList({I(1), I(0)}),
                                               GremlinValue::ofList({I(2)}),
                                               GremlinValue(small),
                                               GremlinValue(large)};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const int order = compareValues(ascending[i], ascending[j]);
      EXPECT_EQ(order < 0, i < j) << i << " vs " << j;
      EXPECT_EQ(order == 0, i == j) << i << " vs " << j;
    }
  }
}

TEST(ValueOrder, NumbersByExactValue) {
  struct Case {
    GremlinValue a;
    GremlinValue b;
    int want;
  };
  const Case cases[] = {
      {I(2), D(2.0), 0},
      {L(3), I(3), 0},
      {D(-0.0), D(0.0), 0},
      {D(-0.0), L(0), 0},
      // 2^53 + 1 is no double: the long is above the double next to it.
      {D(9007199254740992.0), L(9007199254740993), -1},
      {L(std::numeric_limits<std::int64_t>::max()), D(9223372036854775808.0), -1},
      {L(std::numeric_limits<std::int64_t>::min()), D(-9223372036854775808.0), 0},
      {L(-1), D(-0.5), -1},
      // NaN equals NaN (whatever its sign) and sorts after every other number.
      {D(std::nan("")), D(-std::nan("")), 0},
      {D(std::nan("")), D(kInf), 1},
      {D(std::nan("")), L(std::numeric_limits<std::int64_t>::max()), 1},
      // ... and before every text, after every boolean.
      {D(std::nan("")), S(""), -1},
      {D(std::nan("")), B(true), 1},
  };
  for (const Case& c : cases) {
    const int got = compareValues(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.want)
        << valueToKeyText(c.a) << " vs " << valueToKeyText(c.b);
  }
}

// Dedup and group keys treat as one value exactly what the order finds equal, so no
// road can keep two values that another sorts as one.
TEST(ValueOrder, IdentityAgreesWithTheOrder) {
  const std::vector<GremlinValue> values = {
      I(0), L(0), D(0.0), D(-0.0), D(std::nan("")), D(-std::nan("")), D(3), L(3), D(kInf), D(-kInf),
      S("3"), S("nan"), B(true), S("true"), vertex(3), edge(3), GremlinValue::null(),
      GremlinValue::ofList({D(-0.0)}), GremlinValue::ofList({I(0)}),
      // A date is neither its milliseconds nor its text.
      GremlinValue::ofDate(0), GremlinValue::ofDate(3), S("1970-01-01T00:00Z"),
      GremlinValue::ofList({GremlinValue::ofDate(0)}),
      GremlinValue::ofList({S("1970-01-01T00:00Z")})};
  for (const auto& a : values) {
    for (const auto& b : values) {
      const bool same = sameValue(a, b);
      EXPECT_EQ(same, compareValues(a, b) == 0)
          << distinctKeyText(a) << " vs " << distinctKeyText(b);
      if (same) {
        EXPECT_EQ(valueHash(a), valueHash(b));
      }
    }
  }
  // The text a value shows keeps what identity folds together.
  EXPECT_EQ(valueToKeyText(D(-0.0)), "-0");
  EXPECT_EQ(valueToKeyText(GremlinValue::ofList({D(-std::nan(""))})), "[-nan]");
  EXPECT_EQ(valueToKeyText(GremlinValue::ofDate(1690934420000)), "2023-08-02T00:00:20Z");
}

}  // namespace
}  // namespace korvane::values
