// The JSON reading under the administration commands and the NDJSON dump: where a
// broken text fails and how strings and numbers come out.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/json_scanner.h"
#include "server/json_value.h"

namespace korvane::server {
namespace {

// Pulls tokens until the scanner reports an error. A text that scans to its end fails the test and
// returns Unexpected, an error no case in the table asks for.
Error scanError(std::string_view text, std::size_t depth = 8) {
  JsonScanner scanner(text, depth);
  for (;;) {
    auto token = scanner.next();
    if (!token) return token.error();
    if (token->kind == JsonTokenKind::kEnd) {
      ADD_FAILURE() << "scanned whole: " << text;
      return Error::Unexpected;
    }
  }
}

TEST(JsonScannerTest, StructureFaultsAreSyntaxErrorsAndEarlyEndsAreNamed) {
  // A text that stops where more characters could still complete it is an early end, while a wrong
  // character is a syntax error: "tru" against "trux", "1." against "1.x". The run of brackets
  // nests deeper than the default limit of 8.
  const std::pair<std::string_view, Error> cases[] = {
      {"[1,]", Error::SyntaxError},         {"{\"a\" 1}", Error::SyntaxError},
      {"{\"a\":1,}", Error::SyntaxError},   {"[1 2]", Error::SyntaxError},
      {"{1:2}", Error::SyntaxError},        {"01", Error::SyntaxError},
      {"1.", Error::UnexpectedEndOfInput},  {"1.x", Error::SyntaxError},
      {"-", Error::UnexpectedEndOfInput},   {"tru", Error::UnexpectedEndOfInput},
      {"trux", Error::SyntaxError},         {"nul", Error::UnexpectedEndOfInput},
      {"\"a", Error::UnexpectedEndOfInput}, {"\"\\u12", Error::UnexpectedEndOfInput},
      {"\"\\x\"", Error::SyntaxError},      {"\"\\uD800\"", Error::SyntaxError},
      {"\"\\uDC00\"", Error::SyntaxError},  {"\"\\uD800\\u0041\"", Error::SyntaxError},
      {"\"a\tb\"", Error::SyntaxError},     {"[1]]", Error::SyntaxError},
      {"{\"a\":1]", Error::SyntaxError},    {"", Error::UnexpectedEndOfInput},
      {"  ", Error::UnexpectedEndOfInput},  {"[[[[[[[[[1]]]]]]]]]", Error::NestingTooDeep},
      {"1 1", Error::SyntaxError},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(errorName(scanError(text)), errorName(error)) << text;
  }
}

TEST(JsonScannerTest, StringsAreDecodedToBytesAndNumbersKeepTheirText) {
  auto value = parseJsonValue(
      "{\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\xff\",\"n\":-12.5e+3,"
      "\"a\":[true,false,null],\"s\":\"last\"}");
  ASSERT_TRUE(value) << errorName(value.error());
  ASSERT_TRUE(value->isObject());
  // Both entries named "s" are kept, which makes four. items runs parallel to keys, so items[0] is
  // the first "s", while member finds the last.
  ASSERT_EQ(value->keys.size(), 4u);
  EXPECT_EQ(value->items[0].text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xff");
  EXPECT_EQ(value->member("n")->text, "-12.5e+3");
  EXPECT_FALSE(value->member("n")->isIntegerText());
  EXPECT_EQ(value->member("a")->items.size(), 3u);
  EXPECT_EQ(value->member("a")->items[2].kind, JsonValue::Kind::kNull);
  // A repeated name reads as its last value.
  EXPECT_EQ(value->member("s")->text, "last");
  EXPECT_EQ(value->member("missing"), nullptr);

  std::int64_t integer = 0;
  // The smallest 64-bit integer has a magnitude one above the largest, so these digits fit with
  // the minus sign and overflow without it.
  EXPECT_TRUE(parseJsonInteger("-9223372036854775808", integer));
  EXPECT_EQ(integer, INT64_MIN);
  EXPECT_FALSE(parseJsonInteger("9223372036854775808", integer));
  EXPECT_FALSE(parseJsonInteger("1.0", integer));
}

}  // namespace
}  // namespace korvane::server
