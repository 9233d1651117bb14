// The small decision procedures other steps share: sack operators, date texts and
// units, argument names, and the loop count loops() reports.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/exec/date_text.h"
#include "engine/exec/loop_count.h"
#include "engine/exec/sack_operator.h"

namespace korvane::exec {
namespace {

using values::GremlinValue;

// Checks free functions directly, with no session or store: combining a sack with an operand,
// turning date text into epoch milliseconds, looking up units and argument names, and reading loop
// counters from a traverser. The builders here make values of an exact kind, because the expected
// results distinguish an int from a long or a double.
GremlinValue I(std::int32_t v) { return GremlinValue::ofInt(v); }
GremlinValue L(std::int64_t v) { return GremlinValue::ofLong(v); }
GremlinValue D(double v) { return GremlinValue::ofDouble(v); }
GremlinValue B(bool v) { return GremlinValue::ofBool(v); }

// Two integers give a long, even from two ints: 2 max 9 is 9 as a long. Without a current value
// the operand is taken as it is. Division truncates, 7 / 2 giving 3, and dividing by zero keeps
// the current value, 10. A NaN operand does not displace 1.0 in min.
TEST(SackOperator, CombinesByKind) {
  struct Case {
    std::optional<GremlinValue> current;
    std::string op;
    GremlinValue operand;
    GremlinValue expected;
  } cases[] = {
      {std::nullopt, "sum", I(4), I(4)},
      {I(3), "assign", D(1.5), D(1.5)},
      {I(3), "sum", L(4), L(7)},
      {I(3), "sum", D(4.0), D(7.0)},
      {D(1.5), "sumLong", D(1.2), L(2)},
      {I(10), "div", I(0), L(10)},
      {I(7), "div", I(2), L(3)},
      {I(10), "minus", I(3), L(7)},
      {I(4), "mult", I(5), L(20)},
      {D(1.0), "min", D(std::nan("")), D(1.0)},
      {I(2), "max", I(9), L(9)},
      {I(1), "and", B(true), B(true)},
      {B(false), "and", B(true), B(false)},
      {B(true), "or", B(false), B(true)},
      {B(true), "sum", I(1), D(2.0)},
      {GremlinValue::ofString("x"), "sum", I(1), I(1)},
      {I(3), "unknown", I(8), L(8)},
      // Exact for longs a double cannot hold.
      {L(9007199254740993), "sum", L(0), L(9007199254740993)},
      // Past the 64-bit range: saturates, never undefined behaviour.
      {L(INT64_MAX), "sum", L(1), L(INT64_MAX)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applySackOperator(c.current, c.op, c.operand), c.expected) << c.op;
  }
}

// 10:20:30.5 adds 36000000 + 1200000 + 30000 + 500 = 37230500 ms to the day. Digits past the
// milliseconds are cut off, and second 60 rolls into the next minute. Text after Z is ignored, but
// text straight after the date is refused.
TEST(DateText, ReadsTheAcceptedForms) {
  struct Case {
    std::string text;
    std::int64_t millis;
  } cases[] = {
      {"1970-01-01", 0},
      {"2024-03-01", 1709251200000},
      {"2024-03-01T10:20:30.5Z", 1709251200000 + 37230500},
      {"2024-03-01 10:20:30.123456", 1709251200000 + 37230123},
      {"2024-03-01 10:20:30.123", 1709251200000 + 37230123},
      {"2024-03-01T10:20:30Zjunk", 1709251200000 + 37230000},
      {"1969-12-31", -86400000},
      {"2000-01-01T00:00:60", 946684860000},
  };
  for (const auto& c : cases) {
    auto parsed = parseDateText(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.millis) << c.text;
  }
  for (const char* bad : {"2024-02-31", "2024-3-01", "2024-13-01", "2024-00-10", "2024-01-32",
                          "2024-01-01x", "2024-01-01T25:00:00", "2024-01-01T10:60:00",
                          "2024-01-01T10:00:00Q", "2024-01-01T10:00", "", "abcd-ef-gh"}) {
    auto parsed = parseDateText(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), Error::InvalidDateFormat) << bad;
  }
}

TEST(DateText, UnitsAndArgumentNames) {
  EXPECT_EQ(timeUnitMillis("day"), 86400000);
  EXPECT_EQ(timeUnitMillis("second"), 1000);
  for (const char* unit : {"Day", "days", "week", ""}) EXPECT_FALSE(timeUnitMillis(unit)) << unit;
  EXPECT_EQ(argumentKeyName(GremlinValue::ofString("hour")), "hour");
  values::Predicate bare{"minute", {}};
  EXPECT_EQ(argumentKeyName(GremlinValue(bare)), "minute");
  // With arguments the predicate is a real call, so it no longer counts as a bare name.
  values::Predicate withArgs{"minute", {I(1)}};
  EXPECT_FALSE(argumentKeyName(GremlinValue(withArgs)));
  EXPECT_FALSE(argumentKeyName(I(3)));
  // Days since 1970-01-01: 10957 up to 2000-01-01, then 31 + 29, as 2000 is a leap year.
  EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
}

TEST(LoopCount, ActiveLoopAndLastLoop) {
  // Only the addresses of these two matter, as distinct keys for loop counters.
  int first = 0;
  int second = 0;
  exec::Traverser traverser;
  EXPECT_EQ(currentLoopCount(traverser, nullptr), 0u);
  traverser.mutableState().loopCounters = {{&first, 1}, {&second, 4}};
  // With no loop named, the last entry is reported as it stands, 4.
  EXPECT_EQ(currentLoopCount(traverser, nullptr), 4u);
  traverser.mutableState().loopCounters = {{&first, 3}};
  // For a named loop the result is one less than its counter, 3 - 1 = 2, whereas loopCounterAt
  // below gives the raw 3. A loop without an entry gives 0.
  EXPECT_EQ(currentLoopCount(traverser, &first), 2u);
  EXPECT_EQ(currentLoopCount(traverser, &second), 0u);
  EXPECT_EQ(loopCounterAt(traverser.state().loopCounters, &first), 3u);
}

}  // namespace
}  // namespace korvane::exec
