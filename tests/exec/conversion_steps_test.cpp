// asBool and asNumber, and the number texts asNumber reads.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/exec/steps/text_steps.h"
#include "script_cases.h"

namespace korvane::exec::testing {
namespace {

using query::ValueKind;

TEST(ConversionStepsTest, AsBoolAndAsNumber) {
  ExecSession session;
  expectScriptValues(
      session,
      {
          {"g.inject(0, 0L, -0.0, -1, 0.5, NaN).asBool()",
           {GremlinValue::ofBool(false), GremlinValue::ofBool(false), GremlinValue::ofBool(false),
            GremlinValue::ofBool(true), GremlinValue::ofBool(true), GremlinValue::ofBool(true)}},
          {"g.inject('TRUE', 'true', 'false', '', '1', ' true').asBool()",
           {GremlinValue::ofBool(true), GremlinValue::ofBool(true), GremlinValue::ofBool(false),
            GremlinValue::ofBool(false), GremlinValue::ofBool(false), GremlinValue::ofBool(false)}},
          {"g.inject(true, [1], null).asBool()",
           {GremlinValue::ofBool(true), Lst({I(1)}), GremlinValue::null()}},
          {"g.inject('42', '-7', '+7', '1_000', '4.5', '1e3', '0x10').asNumber()",
           {L(42), L(-7), L(7), L(1000), D(4.5), D(1000), D(16)}},
          {"g.inject('99999999999999999999').asNumber()", {D(1e20)}},
          {"g.inject('abc', '', '42 ', ' 42', '1_', '_1', '1__0').asNumber()",
           {S("abc"), S(""), S("42 "), S(" 42"), S("1_"), S("_1"), L(10)}},
          {"g.inject(true, false, 3, 3L, 2.5, [1]).asNumber()",
           {L(1), L(0), I(3), L(3), D(2.5), Lst({I(1)})}},
      });
  auto nan = session.values("g.inject('nan').asNumber()");
  ASSERT_EQ(nan.size(), 1u);
  ASSERT_TRUE(nan[0].is(ValueKind::kDouble));
  EXPECT_TRUE(std::isnan(nan[0].asDouble()));
}

TEST(NumberTextTest, IntegerAndFloatForms) {
  using steps::parseFloatText;
  using steps::parseIntegerText;
  EXPECT_EQ(parseIntegerText("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parseIntegerText("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseIntegerText("+"), std::nullopt);
  EXPECT_EQ(parseIntegerText("+_1"), std::nullopt);
  EXPECT_EQ(parseIntegerText("1.0"), std::nullopt);
  const std::pair<const char*, double> floats[] = {
      {"1.5e-3", 1.5e-3},       {".5", 0.5},         {"5.", 5.0},
      {"1_0.2_5", 10.25},       {"0x1.8p1", 3.0},    {"INF", INFINITY},
      {"-Infinity", -INFINITY}, {"1e999", INFINITY}, {"1e-999", 0.0},
  };
  for (const auto& [text, expected] : floats) {
    auto parsed = parseFloatText(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
  for (const char* bad :
       {"", "e5", "1e", "0x", "0xg", "nan(1)", "1.2.3", "1 ", "infinit", "1_e5", "-0X_1"}) {
    EXPECT_EQ(parseFloatText(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace korvane::exec::testing
