// Splitting delimited lines, typing field values and reading external ids.

#include "import/csv_fields.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane::import {
namespace {

using storage::PropertyKind;

// Pins down the text rules that loading rests on: how a line becomes fields, which kind a value
// takes, which ids are read and how header names are cut. Each test passes literal text straight
// to the functions, so no database is opened. The helper copies the fields into strings, so its
// result outlives the local CsvFields.
std::vector<std::string> split(std::string_view line, char delimiter = ',') {
  CsvFields fields;
  splitCsvLine(line, delimiter, fields);
  return {fields.fields.begin(), fields.fields.end()};
}

TEST(CsvFieldsTest, SplitsQuotedAndPlainFields) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split(""), V{""});
  EXPECT_EQ(split("a,b,"), (V{"a", "b", ""}));
  EXPECT_EQ(split("\"a,b\",c"), (V{"a,b", "c"}));
  // Text after a closing quote starts a field of its own, and a line that ends on a closing quote
  // gains an empty last field. An unclosed quote runs to the end of the line, comma included.
  EXPECT_EQ(split("\"ab\"cd,e"), (V{"ab", "cd", "e"}));
  EXPECT_EQ(split("a,\"b\""), (V{"a", "b", ""}));
  EXPECT_EQ(split("\"say \"\"hi\"\"\""), (V{"say \"hi\"", ""}));
  EXPECT_EQ(split("a\"b,c"), (V{"a\"b", "c"}));
  EXPECT_EQ(split("\"open,end"), (V{"open,end", ""}));
  EXPECT_EQ(split("1|2|x", '|'), (V{"1", "2", "x"}));
  EXPECT_EQ(split("a\tb", '\t'), (V{"a", "b"}));
}

TEST(CsvFieldsTest, QuotedFieldsStayValidAcrossManyFields) {
  std::string line;
  // Each field holds a doubled quote, so its value differs from the raw text. The trailing comma
  // adds an empty field, which makes 201.
  for (int i = 0; i < 200; ++i) line += "\"q" + std::to_string(i) + "\"\"x\",";
  CsvFields fields;
  splitCsvLine(line, ',', fields);
  ASSERT_EQ(fields.size(), 201u);
  EXPECT_EQ(fields[0], "q0\"x");
  EXPECT_EQ(fields[199], "q199\"x");
}

TEST(CsvFieldsTest, TypesValuesAsIntegerFloatOrText) {
  struct Case {
    const char* text;
    PropertyKind kind;
  };
  // 9223372036854775808 is one past the largest signed 64-bit integer and becomes a float, while
  // 1e999 exceeds a double and stays text.
  for (const Case& c :
       {Case{"1_000", PropertyKind::kInteger}, Case{"+5", PropertyKind::kInteger},
        Case{"-9223372036854775808", PropertyKind::kInteger},
        Case{"9223372036854775808", PropertyKind::kFloat}, Case{"1e3", PropertyKind::kFloat},
        Case{"inf", PropertyKind::kFloat}, Case{"NaN", PropertyKind::kFloat},
        Case{"0x10", PropertyKind::kFloat}, Case{"2.5", PropertyKind::kFloat},
        Case{" 42", PropertyKind::kString}, Case{"abc", PropertyKind::kString},
        Case{"_1", PropertyKind::kString}, Case{"1_", PropertyKind::kString},
        Case{"1e999", PropertyKind::kString}, Case{"+", PropertyKind::kString}}) {
    EXPECT_EQ(typeCsvValue(c.text).kind(), c.kind) << c.text;
  }
  EXPECT_EQ(typeCsvValue("1_000").asInt(), 1000);
  EXPECT_EQ(typeCsvValue("+5").asInt(), 5);
  EXPECT_EQ(typeCsvValue("1e3").asDouble(), 1000.0);
  EXPECT_TRUE(std::isinf(typeCsvValue("inf").asDouble()));
  EXPECT_EQ(typeCsvValue("0x10").asDouble(), 16.0);
  EXPECT_EQ(typeCsvValue("-0x1p-1").asDouble(), -0.5);
  EXPECT_EQ(typeCsvValue(" 42").bytes(), " 42");
}

TEST(CsvFieldsTest, ReadsExternalIds) {
  EXPECT_EQ(readExternalId("7"), 7u);
  EXPECT_EQ(readExternalId("+7"), 7u);
  EXPECT_EQ(readExternalId("1_000"), 1000u);
  EXPECT_EQ(readExternalId("-0"), 0u);
  EXPECT_EQ(readExternalId("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "abc", "-5", "5x", "18446744073709551616", " 1", "_1", "1.0"}) {
    EXPECT_FALSE(readExternalId(bad)) << bad;
  }
  EXPECT_EQ(externalIdValue(7).asInt(), 7);
  // This id does not fit a signed 64-bit integer, so it is kept as text.
  EXPECT_EQ(externalIdValue(18446744073709551615u).bytes(), "18446744073709551615");
}

TEST(CsvFieldsTest, SplitsHeadersPlainlyAndTrims) {
  using V = std::vector<std::string>;
  // Quotes have no meaning in a header: the quoted comma still splits, and the quote marks stay in
  // the names.
  EXPECT_EQ(splitHeaderLine(" id , name\t,\"x,y\"", ','), (V{"id", "name", "\"x", "y\""}));
  EXPECT_EQ(splitHeaderLine("\r", ','), V{""});
  EXPECT_EQ(splitHeaderLine("a,b,", ','), (V{"a", "b", ""}));
}

}  // namespace
}  // namespace korvane::import
