// The JSON reader and the writers of the GraphSON export: what is written reads back
// to the same value.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_text.h"
#include "base/json_value.h"
#include "import/graphson_loader.h"
#include "import/json_line_pass.h"
#include "import/json_writer.h"

namespace korvane::import {
namespace {

// JSON texts go through readJsonLine and come back as a value tree or a named error; no file or
// database is involved. The writer tests close the circle by writing into a string and reading
// that string again, so writer and reader check each other. The last tests take a parsed tree one
// step further, through readGraphsonPropertyValue into a stored value or through graphsonIdKey
// into the text by which ids are matched.
TEST(JsonReaderTest, ReadsDocumentsWithMembersInFileOrder) {
  auto value = readJsonLine(R"( {"b":1,"a":[true,null,"x"],"c":{"d":-2.5e1}} )");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->members().size(), 3u);
  EXPECT_EQ(value->members()[0].name, "b");
  EXPECT_EQ(value->members()[1].name, "a");
  EXPECT_EQ(value->find("b")->asInteger(), 1);
  EXPECT_EQ(value->find("a")->items().size(), 3u);
  EXPECT_TRUE(value->find("a")->items()[1].isNull());
  EXPECT_EQ(value->find("c")->find("d")->asFloat(), -25.0);
}

TEST(JsonReaderTest, KeepsIntegersBeyondSixtyFourBitsAsText) {
  // The first number is 2^63 - 1, the largest that fits a signed 64-bit integer. The next two lie
  // one step outside the range at either end, and 1e999 overflows a double; these three keep their
  // digits as text instead of being rounded.
  auto value = readJsonLine("[9223372036854775807,9223372036854775808,-9223372036854775809,1e999]");
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->items()[0].isInteger());
  EXPECT_TRUE(value->items()[1].isNumberText());
  EXPECT_EQ(value->items()[1].numberText(), "9223372036854775808");
  EXPECT_TRUE(value->items()[2].isNumberText());
  EXPECT_TRUE(value->items()[3].isNumberText());
}

TEST(JsonReaderTest, RefusesWhatIsNotExactlyOneValue) {
  // Among these are input that stops early, a trailing comma, missing separators, number forms
  // JSON forbids (01, 1. and a lone minus), text after a complete value, a raw control byte inside
  // a string and an unknown escape.
  for (const char* bad : {"", "{", "{\"a\":1,}", "[1 2]", "01", "1.", "-", "tru", "\"a\" 1",
                          "{\"a\" 1}", "\"\x01\"", "\"\\x\"", "[1]]", "nan"}) {
    auto value = readJsonLine(bad);
    ASSERT_FALSE(value) << bad;
    EXPECT_EQ(value.error(), Error::MalformedJson) << bad;
  }
  // The brackets balance, so depth is the one thing wrong with this text, and the error must say
  // so instead of MalformedJson.
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  auto tooDeep = readJsonLine(deep);
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error(), Error::NestingTooDeep);
}

TEST(JsonReaderTest, DecodesEscapesIncludingSurrogatePairs) {
  auto value = readJsonLine(R"("a\tb\u00e9\ud83d\ude00\u0000\/")");
  ASSERT_TRUE(value);
  // The pair d83d de00 combines to U+1F600, four bytes in UTF-8. With a, tab, b and the two bytes
  // of e9 that makes the explicit length 9. The zero byte is added separately because a C string
  // would end at it.
  EXPECT_EQ(value->asString(),
            std::string("a\tb\xc3\xa9\xf0\x9f\x98\x80", 9) + std::string(1, '\0') + "/");
}

TEST(JsonWriterTest, EveryStringReadsBackByteForByte) {
  std::string all;
  // All 256 byte values occur, so quotes, backslashes, control bytes and sequences that are not
  // valid UTF-8 must all survive the trip.
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  std::string out;
  appendJsonString(out, all);
  auto value = readJsonLine(out);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->asString(), all);
}

TEST(JsonWriterTest, DoublesReadBackToTheSameValue) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           0.1,
                           1e300,
                           5e-324,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    std::string out;
    writeTypedDouble(out, v);
    // JSON has no literal for NaN or the infinities, so these values must be written in some form
    // free of the bare words nan and inf.
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    EXPECT_EQ(out.find("inf"), std::string::npos) << out;
    auto parsed = readJsonLine(out);
    ASSERT_TRUE(parsed) << out;
    auto stored = readGraphsonPropertyValue(*parsed);
    ASSERT_TRUE(stored) << out;
    ASSERT_EQ(stored->kind(), storage::PropertyKind::kDouble);
    // NaN is unequal to itself, so an equality check would fail even on a correct result.
    if (std::isnan(v)) {
      EXPECT_TRUE(std::isnan(stored->asDouble()));
    } else {
      EXPECT_EQ(stored->asDouble(), v) << out;
      // -0.0 equals 0.0, so the sign needs its own check.
      EXPECT_EQ(std::signbit(stored->asDouble()), std::signbit(v)) << out;
    }
  }
  std::string one;
  writeGraphsonDouble(one, 1.0);
  // The fraction is written even for whole numbers: a bare 1 would read back as an integer, as the
  // plain 3 does in the next test.
  EXPECT_EQ(one, "1.0");
}

TEST(GraphsonValueTest, ConvertsPropertyValuesByTheirForm) {
  // The parse result is dereferenced unchecked, so each text given to this helper has to be valid
  // JSON.
  auto read = [](const char* json) { return readGraphsonPropertyValue(*readJsonLine(json)); };
  using storage::PropertyKind;
  EXPECT_EQ(read("true")->kind(), PropertyKind::kBoolean);
  EXPECT_EQ(read("null")->kind(), PropertyKind::kNull);
  EXPECT_EQ(read("3")->asInt(), 3);
  EXPECT_EQ(read("2.5")->asDouble(), 2.5);
  EXPECT_EQ(read("\"s\"")->bytes(), "s");
  EXPECT_FALSE(read("[1]"));
  // As a property value, an integer too large for 64 bits becomes a double, while graphsonIdKey
  // keeps the digits of such a number.
  EXPECT_EQ(read("99999999999999999999")->kind(), PropertyKind::kDouble);
  EXPECT_EQ(read(R"({"@type":"g:Int64","@value":9007199254740993})")->asInt(), 9007199254740993);
  // The declared type decides, not the form of the number: 7.9 as Int32 is cut to 7, and 1 as
  // Double on the next line becomes a double.
  EXPECT_EQ(read(R"({"@type":"g:Int32","@value":7.9})")->asInt(), 7);
  EXPECT_EQ(read(R"({"@type":"g:Double","@value":1})")->kind(), PropertyKind::kDouble);
  EXPECT_EQ(read(R"({"@type":"g:Date","@value":1700000000000})")->asInt(), 1700000000000);
  EXPECT_FALSE(read(R"({"@type":"g:UUID","@value":"x"})"));
  EXPECT_FALSE(read(R"({"@type":"g:Double","@value":"x"})"));
  // The vertex property and property wrappers are opened and the value inside is converted, even
  // when that value is itself typed.
  EXPECT_EQ(read(R"({"@type":"g:VertexProperty","@value":{"id":1,"value":"v"}})")->bytes(), "v");
  EXPECT_EQ(
      read(R"({"@type":"g:Property","@value":{"key":"k","value":{"@type":"g:Int64","@value":4}}})")
          ->asInt(),
      4);
}

TEST(GraphsonValueTest, IdTextsOfEveryForm) {
  auto key = [](const char* json) { return graphsonIdKey(*readJsonLine(json)); };
  EXPECT_EQ(*key("7"), "7");
  EXPECT_EQ(*key("\"7\""), "7");
  EXPECT_EQ(*key(R"({"@type":"g:Int64","@value":7})"), "7");
  // Fractions are cut toward zero, so -7.9 gives -7 and not -8. 1e300 below is a valid double but
  // has no 64-bit integer form, and is refused.
  EXPECT_EQ(*key("7.9"), "7");
  EXPECT_EQ(*key("-7.9"), "-7");
  EXPECT_EQ(*key("123456789012345678901234567890"), "123456789012345678901234567890");
  EXPECT_EQ(key("1e300").error(), Error::InvalidId);
  EXPECT_EQ(key("true").error(), Error::InvalidId);
  EXPECT_EQ(key(R"({"id":7})").error(), Error::InvalidId);
}

}  // namespace
}  // namespace korvane::import
