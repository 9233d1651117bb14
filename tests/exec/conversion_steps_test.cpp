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

using values::ValueKind;

TEST(ConversionStepsTest, AsBoolAndAsNumber) {
  ExecSession session;
  expectScriptValues(
      session,
      {
          // Zero and NaN are false, any other number true.
          {"g.inject(0, 0L, -0.0, -1, 0.5, NaN).asBool()",
           {GremlinValue::ofBool(false), GremlinValue::ofBool(false), GremlinValue::ofBool(false),
            GremlinValue::ofBool(true), GremlinValue::ofBool(true), GremlinValue::ofBool(false)}},
          {"g.inject(Infinity).asBool()", {GremlinValue::ofBool(true)}},
          {"g.inject('TRUE', 'true', 'false', 'False').asBool()",
           {GremlinValue::ofBool(true), GremlinValue::ofBool(true), GremlinValue::ofBool(false),
            GremlinValue::ofBool(false)}},
          {"g.inject(true).asBool()", {GremlinValue::ofBool(true)}},
          // Integer texts are ints while they fit, as Gremlin reads them.
          {"g.inject('42', '-7', '+7', '1_000', '4.5', '1e3', '0x10', '5000000000').asNumber()",
           {I(42), I(-7), I(7), I(1000), D(4.5), D(1000), D(16), L(5000000000)}},
          {"g.inject('99999999999999999999').asNumber()", {D(1e20)}},
          {"g.inject('1__0').asNumber()", {I(10)}},
          {"g.inject(3, 3L, 2.5).asNumber()", {I(3), L(3), D(2.5)}},
          // A null stays null whatever the type; a date is its milliseconds.
          {"g.inject(null).asNumber()", {GremlinValue::null()}},
          {"g.inject(null).asNumber(GType.INT)", {GremlinValue::null()}},
          {"g.inject(datetime('2023-08-02T00:00:00.5Z')).asNumber()", {L(1690934400500)}},
          {"g.inject(-131587200000).asDate().asNumber()", {L(-131587200000)}},
          {"g.inject(datetime('1970-01-01T00:00:01Z')).asNumber(GType.INT)", {I(1000)}},
          // A number type converts: doubles are cut toward zero.
          {"g.inject(2.9, -2.9, 7L).asNumber(GType.INT)", {I(2), I(-2), I(7)}},
          {"g.inject(3, '4').asNumber(GType.DOUBLE)", {D(3), D(4)}},
          {"g.inject(3).asNumber(N.long_)", {L(3)}},
      });
  // What spells no boolean or number, and a value of another kind, is refused.
  for (const char* script :
       {"g.inject('').asBool()", "g.inject('1').asBool()", "g.inject(' true').asBool()",
        "g.inject([1]).asBool()", "g.inject('abc').asNumber()", "g.inject('').asNumber()",
        "g.inject('42 ').asNumber()", "g.inject(' 42').asNumber()", "g.inject('1_').asNumber()",
        "g.inject('_1').asNumber()", "g.inject([1]).asNumber()", "g.inject(null).asBool()",
        "g.inject(true, null).asBool()", "g.inject(null).asString()",
        "g.inject([1, null]).asString(local)",
        // A boolean is no number to Gremlin.
        "g.inject(true).asNumber()", "g.inject(false).asNumber(GType.INT)"}) {
    auto refused = session.run(script);
    ASSERT_FALSE(refused) << script;
    EXPECT_EQ(refused.error(), Error::InvalidType) << script;
  }
  for (const char* script :
       {"g.inject(128).asNumber(GType.BYTE)", "g.inject(3000000000L).asNumber(GType.INT)",
        "g.inject(NaN).asNumber(GType.LONG)",
        "g.inject(datetime('2023-08-02')).asNumber(GType.INT)"}) {
    auto refused = session.run(script);
    ASSERT_FALSE(refused) << script;
    EXPECT_EQ(refused.error(), Error::Overflow) << script;
  }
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
