// The JSON values of the document service: what reading keeps and refuses, and the
// exact text writing gives.

#include "server/document/document_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvane::server::document {
namespace {

// Checks the JSON reader and writer of the document service, each against fixed texts and one
// against the other. Reading gives either a value or a named error, so the tests look at that
// outcome before the contents. Written text is compared byte for byte, which also fixes the order
// of members: it must stay as read or as first put, not be sorted.
TEST(DocumentJsonTest, ReadingKeepsMemberOrderAndValueKinds) {
  auto value = document::readDocumentJson(R"( {"z":1,"a":-2.5,"m":[true,null,"x"],"o":{}} )");
  ASSERT_TRUE(value) << errorName(value.error());
  ASSERT_TRUE(value->isObject());
  const auto& members = value->members();
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].name, "z");
  EXPECT_TRUE(members[0].value.isInteger());
  EXPECT_TRUE(members[1].value.isFloat());
  EXPECT_EQ(members[2].value.items().size(), 3u);
  EXPECT_EQ(document::documentJsonText(*value), R"({"z":1,"a":-2.5,"m":[true,null,"x"],"o":{}})");
}

TEST(DocumentJsonTest, NumbersTooLargeToKeepStayAsTheirText) {
  struct Case {
    const char* text;
    JsonValue::Kind kind;
  };
  // The limits are those of a signed 64-bit integer, -2^63 to 2^63 - 1; one step beyond either end
  // the digits are kept as text. 1.5e3 equals the whole number 1500 but is a float because of how
  // it is spelled.
  const Case cases[] = {
      {"9223372036854775807", JsonValue::Kind::kInteger},
      {"-9223372036854775808", JsonValue::Kind::kInteger},
      {"9223372036854775808", JsonValue::Kind::kNumberText},
      {"18446744073709551616", JsonValue::Kind::kNumberText},
      {"-9223372036854775809", JsonValue::Kind::kNumberText},
      {"1.5e3", JsonValue::Kind::kFloat},
  };
  for (const Case& c : cases) {
    auto value = document::readDocumentJson(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->kind(), c.kind) << c.text;
    // Only numbers kept as text promise to come back digit for digit, so the other kinds are not
    // compared here.
    if (c.kind == JsonValue::Kind::kNumberText) {
      EXPECT_EQ(document::documentJsonText(*value), c.text);
    }
  }
}

TEST(DocumentJsonTest, FaultsHaveNames) {
  struct Case {
    std::string text;
    Error error;
  };
  // A repeated name is a fault within its own object, also when that object is nested. 1e400 is
  // beyond the range of a double, and the byte 0xff cannot occur in UTF-8. The last case is one
  // level too deep; the check after the loop shows that the limit itself is still allowed.
  const Case cases[] = {
      {R"({"a":1,"a":2})", Error::DuplicateField},
      {R"({"o":{"b":1,"c":2,"b":3}})", Error::DuplicateField},
      {"{", Error::UnexpectedEndOfInput},
      {R"({"a":)", Error::UnexpectedEndOfInput},
      {"", Error::UnexpectedEndOfInput},
      {"{} x", Error::SyntaxError},
      {"{'a':1}", Error::SyntaxError},
      {"nux", Error::SyntaxError},
      {"[1e400]", Error::Overflow},
      {"\"\xff\"", Error::SyntaxError},
      {std::string(document::kMaxJsonDepth + 1, '[') +
           std::string(document::kMaxJsonDepth + 1, ']'),
       Error::NestingTooDeep},
  };
  for (const Case& c : cases) {
    auto value = document::readDocumentJson(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
  EXPECT_TRUE(document::readDocumentJson(std::string(document::kMaxJsonDepth, '[') +
                                         std::string(document::kMaxJsonDepth, ']')));
}

TEST(DocumentJsonTest, DuplicateNamesInLargeObjectsAreFound) {
  std::string text = "{";
  for (int i = 0; i < 500; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeat comes as member 501, far from the first k250, so comparing neighbours would not
  // find it.
  text += "\"k250\":0}";
  auto value = document::readDocumentJson(text);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), Error::DuplicateField);
}

TEST(DocumentJsonTest, WritingEscapesAndFloats) {
  JsonValue object = JsonValue::object();
  object.put("s", JsonValue::string("a\"b\\c\n\t\x01\xc3\xa9"));
  object.put("f", JsonValue::number(42.0));
  object.put("g", JsonValue::number(0.1));
  object.put("n", JsonValue::number(std::nan("")));
  object.put("i", JsonValue::number(-std::numeric_limits<double>::infinity()));
  // Putting a name a second time replaces the value but keeps the member's place, so "s" is still
  // written first.
  object.put("s", JsonValue::string("replaced in place"));
  // 42.0 keeps its fraction and so reads back as a float. JSON has no numbers for nan and
  // infinity, so they are written as texts.
  EXPECT_EQ(document::documentJsonText(object),
            R"({"s":"replaced in place","f":42.0,"g":0.1,"n":"nan","i":"-inf"})");
  JsonValue escaped = JsonValue::string("a\"b\\c\n\t\x01\xc3\xa9");
  EXPECT_EQ(document::documentJsonText(escaped), "\"a\\\"b\\\\c\\n\\t\\u0001\xc3\xa9\"");
  auto back = document::readDocumentJson(document::documentJsonText(escaped));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->asString(), escaped.asString());
}

}  // namespace
}  // namespace korvane::server::document
