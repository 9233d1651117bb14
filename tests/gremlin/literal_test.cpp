// Every literal form the parser reads, with the value and kind it gives, and the
// named error of each malformed one: a literal is read as Gremlin reads it or
// refused, never split into something else.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/gremlin/lexer.h"
#include "query/query_test_util.h"

namespace korvane::gremlin {
namespace {

using query::testing::i32;
using query::testing::parseArg;
using query::testing::parseOk;
using query::testing::str;

values::GremlinValue i64(std::int64_t v) { return values::GremlinValue::ofLong(v); }
values::GremlinValue f64(double v) { return values::GremlinValue::ofDouble(v); }

TEST(LiteralTest, ANumberWithItsSuffixIsOneToken) {
  Lexer lexer("1d 0x1FL -Infinity 2e-3f 1dd {}");
  std::vector<std::pair<TokenKind, std::string>> got;
  for (Token t = lexer.nextToken(); t.kind != TokenKind::kEof; t = lexer.nextToken()) {
    got.emplace_back(t.kind, std::string(t.text));
  }
  std::vector<std::pair<TokenKind, std::string>> want = {
      {TokenKind::kNumber, "1d"},        {TokenKind::kNumber, "0x1FL"},
      {TokenKind::kNumber, "-Infinity"}, {TokenKind::kNumber, "2e-3f"},
      {TokenKind::kInvalid, "1dd"},      {TokenKind::kOpenBrace, "{"},
      {TokenKind::kCloseBrace, "}"},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(tokenKindName(TokenKind::kOpenBrace), "open_brace");
}

TEST(LiteralTest, NumbersReadAsTheirKinds) {
  struct Case {
    const char* text;
    values::GremlinValue expected;
  } cases[] = {
      // Integers: int while they fit, else long; suffixes name the kind. Byte, short
      // and int read as int, long and big integer as long.
      {"7", i32(7)},
      {"2147483648", i64(2147483648LL)},
      {"1b", i32(1)},
      {"-128b", i32(-128)},
      {"1s", i32(1)},
      {"1S", i32(1)},
      {"1i", i32(1)},
      {"1L", i64(1)},
      {"1l", i64(1)},
      {"-5L", i64(-5)},
      {"1n", i64(1)},
      {"9223372036854775807n", i64(std::numeric_limits<std::int64_t>::max())},
      {"1_000_000", i32(1000000)},
      {"0x1F", i32(31)},
      {"0XffL", i64(255)},
      {"0x7fffffffffffffff", i64(std::numeric_limits<std::int64_t>::max())},
      {"-0x10", i32(-16)},
      {"0x1b", i32(27)},  // b is a digit here, not the byte suffix
      {"010", i32(8)},    // a leading zero reads octal
      {"0", i32(0)},
      {"+3", i32(3)},
      // Floating point: float, double, big decimal and plain decimals all read as
      // double, the nearest kind here.
      {"1d", f64(1)},
      {"1D", f64(1)},
      {"1f", f64(1)},
      {"2.5f", f64(2.5)},
      {"1.5d", f64(1.5)},
      {"1m", f64(1)},
      {"0.1", f64(0.1)},
      {"1e3", f64(1000)},
      {"1.5E-3", f64(1.5e-3)},
      {"2e+2d", f64(200)},
      {"1_0.2_5", f64(10.25)},
      {"-0.0", f64(-0.0)},
      {"Infinity", f64(std::numeric_limits<double>::infinity())},
      {"+Infinity", f64(std::numeric_limits<double>::infinity())},
      {"-Infinity", f64(-std::numeric_limits<double>::infinity())},
  };
  for (const auto& c : cases) {
    values::GremlinValue value = parseArg(c.text);
    EXPECT_EQ(value.kind(), c.expected.kind()) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
  }
  values::GremlinValue negativeZero = parseArg("-0.0");
  EXPECT_TRUE(std::signbit(negativeZero.asDouble()));
  values::GremlinValue nan = parseArg("NaN");
  ASSERT_TRUE(nan.is(values::ValueKind::kDouble));
  EXPECT_TRUE(std::isnan(nan.asDouble()));
}

TEST(LiteralTest, NullSetsAndEnumKeys) {
  EXPECT_EQ(parseArg("null"), values::GremlinValue::null());
  EXPECT_EQ(parseArg("[null, 1]"),
            values::GremlinValue::ofList({values::GremlinValue::null(), i32(1)}));
  EXPECT_EQ(parseArg("{}"), values::GremlinValue(values::Set{}));
  // A set holds each value once, in first-seen order; 1 and 1L are different values.
  EXPECT_EQ(parseArg("{1, 'a', 1, 1L, [2], [2]}"),
            values::GremlinValue(
                values::Set{{i32(1), str("a"), i64(1), values::GremlinValue::ofList({i32(2)})}}));
  EXPECT_EQ(parseArg("[{1}]"),
            values::GremlinValue::ofList({values::GremlinValue(values::Set{{i32(1)}})}));

  values::GremlinValue map = parseArg("[T.id: 1, T.label: 'person', name: 'x', 'k': 2]");
  ASSERT_TRUE(map.is(values::ValueKind::kMap));
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.get<values::ValueKind::kMap>()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "name", "k"}));
  // The edge ends of a mergeE map.
  values::GremlinValue ends = parseArg("[Direction.OUT: 1, Direction.IN: 2, T.label: 'knows']");
  keys.clear();
  for (const auto& [key, value] : ends.get<values::ValueKind::kMap>()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "to", "label"}));
  EXPECT_EQ(*ends.get<values::ValueKind::kMap>().find("from"), i32(1));
}

TEST(LiteralTest, ArgumentsAreSeparatedByCommas) {
  EXPECT_EQ(parseOk("g.V(1, 2L, 3d)").steps[0].args,
            (std::vector<values::GremlinValue>{i32(1), i64(2), f64(3)}));
  EXPECT_EQ(parseOk("g.V(null)").steps[0].args,
            (std::vector<values::GremlinValue>{values::GremlinValue::null()}));
}

TEST(LiteralTest, MalformedLiteralsAreNamedErrors) {
  struct Case {
    const char* script;
    Error error;
  } cases[] = {
      // Letters or digits a number cannot hold: one bad token, never a number and a name.
      {"g.V(1x)", Error::UnexpectedCharacter},
      {"g.V(1dd)", Error::UnexpectedCharacter},
      {"g.V(1Lx)", Error::UnexpectedCharacter},
      {"g.V(1.5L)", Error::UnexpectedCharacter},
      {"g.V(1e)", Error::UnexpectedCharacter},
      {"g.V(0x)", Error::UnexpectedCharacter},
      {"g.V(0xg)", Error::UnexpectedCharacter},
      {"g.V(0x1f.5)", Error::UnexpectedToken},
      {"g.V(09)", Error::UnexpectedCharacter},
      {"g.V(1_)", Error::UnexpectedCharacter},
      {"g.V(1_.5)", Error::UnexpectedCharacter},
      {"g.V(1._5)", Error::UnexpectedToken},
      // Beyond the kind the suffix names.
      {"g.V(128b)", Error::Overflow},
      {"g.V(32768s)", Error::Overflow},
      {"g.V(2147483648i)", Error::Overflow},
      {"g.V(9223372036854775808L)", Error::Overflow},
      {"g.V(99999999999999999999n)", Error::Overflow},
      {"g.V(0x10000000000000000)", Error::Overflow},
      {"g.V(1e400)", Error::Overflow},
      // Separators and ends.
      {"g.V(1 2)", Error::UnexpectedToken},
      {"g.V(1,)", Error::UnexpectedToken},
      {"g.V(1 'a')", Error::UnexpectedToken},
      {"g.V({1 2})", Error::UnexpectedToken},
      {"g.V({1,})", Error::UnexpectedToken},
      {"g.V({1)", Error::UnexpectedToken},
      {"g.V([T.id 1])", Error::UnexpectedToken},
      {"g.V([T.: 1])", Error::UnexpectedToken},
      {"g.V() foo", Error::UnexpectedToken},
      {"g.V();g.E()", Error::UnexpectedToken},
      {"g.123", Error::UnexpectedToken},
      {"g.V(-Inf)", Error::UnexpectedCharacter},
  };
  for (const auto& c : cases) {
    auto parsed = parseGremlin(c.script);
    ASSERT_FALSE(parsed) << c.script << " parsed";
    EXPECT_EQ(parsed.error(), c.error) << c.script << " gave " << errorName(parsed.error());
  }
}

}  // namespace
}  // namespace korvane::gremlin
