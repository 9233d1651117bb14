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
  // The size of an integer text picks its kind: '42' is an int, '5000000000' is above 2147483647
  // and becomes a long, and the twenty-digit text is past the largest long and becomes a double.
  // '0x10' answers a double although its value is whole.
  expectScriptCases(
      session,
      {
          // Zero and NaN are false, any other number true.
          {"g.inject(0, 0L, -0.0, -1, 0.5, NaN).asBool()",
           "false | false | false | true | true | false"},
          {"g.inject(Infinity).asBool()", "true"},
          {"g.inject('TRUE', 'true', 'false', 'False').asBool()", "true | true | false | false"},
          {"g.inject(true).asBool()", "true"},
          // Integer texts are ints while they fit, as Gremlin reads them.
          {"g.inject('42', '-7', '+7', '1_000', '4.5', '1e3', '0x10', '5000000000').asNumber()",
           "42 | -7 | 7 | 1000 | 4.5 | 1000.0 | 16.0 | 5000000000L"},
          {"g.inject('99999999999999999999').asNumber()", "100000000000000000000.0"},
          {"g.inject('1__0').asNumber()", "10"},
          {"g.inject(3, 3L, 2.5).asNumber()", "3 | 3L | 2.5"},
          // A null stays null whatever the type; a date is its milliseconds.
          {"g.inject(null).asNumber()", "null"},
          {"g.inject(null).asNumber(GType.INT)", "null"},
          {"g.inject(datetime('2023-08-02T00:00:00.5Z')).asNumber()", "1690934400500L"},
          {"g.inject(-131587200000).asDate().asNumber()", "-131587200000L"},
          {"g.inject(datetime('1970-01-01T00:00:01Z')).asNumber(GType.INT)", "1000"},
          // A number type converts: doubles are cut toward zero.
          {"g.inject(2.9, -2.9, 7L).asNumber(GType.INT)", "2 | -2 | 7"},
          {"g.inject(3, '4').asNumber(GType.DOUBLE)", "3.0 | 4.0"},
          {"g.inject(3).asNumber(N.long_)", "3L"},
      });
  // What spells no boolean or number, and a value of another kind, is refused.
  expectScriptCases(session, {
                                 {"g.inject('').asBool()", "", "InvalidType"},
                                 {"g.inject('1').asBool()", "", "InvalidType"},
                                 {"g.inject(' true').asBool()", "", "InvalidType"},
                                 {"g.inject([1]).asBool()", "", "InvalidType"},
                                 {"g.inject('abc').asNumber()", "", "InvalidType"},
                                 {"g.inject('').asNumber()", "", "InvalidType"},
                                 {"g.inject('42 ').asNumber()", "", "InvalidType"},
                                 {"g.inject(' 42').asNumber()", "", "InvalidType"},
                                 {"g.inject('1_').asNumber()", "", "InvalidType"},
                                 {"g.inject('_1').asNumber()", "", "InvalidType"},
                                 {"g.inject([1]).asNumber()", "", "InvalidType"},
                                 {"g.inject(null).asBool()", "", "InvalidType"},
                                 {"g.inject(true, null).asBool()", "", "InvalidType"},
                                 {"g.inject(null).asString()", "", "InvalidType"},
                                 {"g.inject([1, null]).asString(local)", "", "InvalidType"},
                                 // A boolean is no number to Gremlin.
                                 {"g.inject(true).asNumber()", "", "InvalidType"},
                                 {"g.inject(false).asNumber(GType.INT)", "", "InvalidType"},
                             });
  // These inputs are numbers or dates, so the refusal is about range, not kind. 128 is one above
  // the largest byte, and NaN has no whole value. The date is 1690934400000 milliseconds, too many
  // for an int, while the date one second after the epoch fits above as 1000.
  expectScriptCases(session,
                    {
                        {"g.inject(128).asNumber(GType.BYTE)", "", "Overflow"},
                        {"g.inject(3000000000L).asNumber(GType.INT)", "", "Overflow"},
                        {"g.inject(NaN).asNumber(GType.LONG)", "", "Overflow"},
                        {"g.inject(datetime('2023-08-02')).asNumber(GType.INT)", "", "Overflow"},
                    });
  // NaN equals nothing, itself included, so the value is fetched and tested with isnan. Size and
  // kind are asserted first because the later lines index the vector and read a double.
  auto nan = session.values("g.inject('nan').asNumber()");
  ASSERT_EQ(nan.size(), 1u);
  ASSERT_TRUE(nan[0].is(ValueKind::kDouble));
  EXPECT_TRUE(std::isnan(nan[0].asDouble()));
}

TEST(NumberTextTest, IntegerAndFloatForms) {
  using steps::parseFloatText;
  using steps::parseIntegerText;
  // The smallest long has a magnitude one above the largest, so reading the digits as a positive
  // long and negating afterwards would not work here. Without the sign the same digits must give
  // no value, not a wrapped one.
  EXPECT_EQ(parseIntegerText("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parseIntegerText("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseIntegerText("+"), std::nullopt);
  EXPECT_EQ(parseIntegerText("+_1"), std::nullopt);
  // A decimal point rules a text out here even when the value is whole.
  EXPECT_EQ(parseIntegerText("1.0"), std::nullopt);
  // 0x1.8p1 is 1.5 times two to the power 1, so 3.0. An exponent too large gives infinity and one
  // too small gives zero; neither is a refusal.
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
  // The whole text has to be a number: 1e, 0x and infinit start readably and are still refused. In
  // 1_e5 and -0X_1 the underscore does not stand between two digits.
  for (const char* bad :
       {"", "e5", "1e", "0x", "0xg", "nan(1)", "1.2.3", "1 ", "infinit", "1_e5", "-0X_1"}) {
    EXPECT_EQ(parseFloatText(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace korvane::exec::testing
