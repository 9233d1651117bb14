// The text form of results, byte for byte, and the escaping of server text.

#include "console/result_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cli/io.h"
#include "console/console_output.h"

namespace korvane::console {
namespace {

using values::GremlinValue;

// Returns the exact text one value is shown as. The writer's block ends before io.err is read, so
// nothing it writes is missed.
std::string render(const GremlinValue& value, std::size_t indent = 0) {
  cli::StringIo io;
  {
    ErrWriter out(io);
    formatGremlinValue(out, value, indent);
  }
  return io.err;
}

// Builds a map value from literal pairs; calls can be nested to get maps inside maps.
GremlinValue map(std::initializer_list<std::pair<const char*, GremlinValue>> entries) {
  values::ValueMap m;
  for (const auto& [key, value] : entries) m.insert(key, value);
  return GremlinValue(std::move(m));
}

TEST(ResultFormatTest, DoublesAreShortestPositional) {
  struct Case {
    double value;
    const char* text;
  };
  // The digits are the fewest that read back as the same double, 16 of them for 1/3, and there is
  // never an exponent, however large or small the number. The sign is kept even on zero and on
  // nan.
  const Case cases[] = {
      {1.5, "1.5"},
      {100.0, "100"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {123456.789, "123456.789"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDouble(c.value), c.text) << c.text;
  // The smallest double above zero is one of the longest texts: "0.", 323 zeros and a 5, 326
  // characters in all. Any room set aside for the text has to allow for that.
  EXPECT_EQ(formatDouble(5e-324), "0." + std::string(323, '0') + "5");
  std::string max = formatDouble(std::numeric_limits<double>::max());
  // The largest double is about 1.8e308, which takes 309 digits before the point. Reading it back
  // proves that the digits are right as well as the count.
  EXPECT_EQ(max.size(), 309u);
  EXPECT_EQ(std::stod(max), std::numeric_limits<double>::max());
}

TEST(ResultFormatTest, ScalarsAndElements) {
  EXPECT_EQ(render(GremlinValue::ofString("hi")), "\"hi\"");
  // Quotes, newlines and tabs inside a string are shown as they are, so the text is meant for
  // reading and cannot be parsed back.
  EXPECT_EQ(render(GremlinValue::ofString("say \"x\"\nnext\tcol")), "\"say \"x\"\nnext\tcol\"");
  EXPECT_EQ(render(GremlinValue::ofInt(-1)), "-1");
  EXPECT_EQ(render(GremlinValue::ofLong(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(render(GremlinValue::ofBool(true)), "true");
  EXPECT_EQ(render(GremlinValue::ofBool(false)), "false");
  EXPECT_EQ(render(GremlinValue::null()), "null");
  EXPECT_EQ(render(GremlinValue(values::Vertex{1, "person", {}})), "vertex(1, label=\"person\")");
  values::Edge edge;
  edge.id = 7;
  edge.label = "knows";
  edge.inVId = 2;
  edge.outVId = 1;
  // The out vertex comes first and the in vertex second, the other way round from the fields set
  // above.
  EXPECT_EQ(render(GremlinValue(edge)), "edge(7, label=\"knows\", out=1, in=2)");
  values::Uuid uuid{};
  // The bytes run from a0 to af, so a byte that is swapped or left out shows at once in the groups
  // of 4, 2, 2, 2 and 6.
  for (int i = 0; i < 16; ++i) uuid[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_EQ(render(GremlinValue(uuid)), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
  // A date is its ISO-8601 text, unquoted so that it is not read as a text.
  EXPECT_EQ(render(GremlinValue::ofDate(1690934420500)), "2023-08-02T00:00:20.500Z");
  // This property has no edge as its owner and shows as vp. The next one has its fifth member set
  // to an edge, and that makes it p.
  EXPECT_EQ(render(GremlinValue(values::VertexProperty{"age", GremlinValue::ofInt(3), 0, ""})),
            "vp[age->3]");
  // An edge's property is a plain property, as Gremlin's console shows it.
  EXPECT_EQ(render(GremlinValue(
                values::VertexProperty{"weight", GremlinValue::ofDouble(0.5), 7, "knows", edge})),
            "p[weight->0.5]");
  values::TraverserValue traverser;
  traverser.value = GremlinValue::ofString("t");
  // A traverser shows as the value it carries, with no mark of its own.
  EXPECT_EQ(render(GremlinValue(traverser)), "\"t\"");
  // A value kind that has no text form here still gives a fixed word, so printing a result does
  // not fail on it.
  EXPECT_EQ(render(GremlinValue(values::Predicate{"gt", {}})), "<opaque>");
}

TEST(ResultFormatTest, ContainersLayOutOneEntryPerLine) {
  EXPECT_EQ(render(GremlinValue::ofList({GremlinValue::ofInt(1), GremlinValue::ofString("x")})),
            "[\n  1,\n  \"x\"\n]");
  // An empty list still puts its closing bracket on a new line, and an empty map has one newline
  // more. Scripts that compare the text depend on both.
  EXPECT_EQ(render(GremlinValue::ofList({})), "[\n]");
  EXPECT_EQ(render(map({})), "{\n\n}");
  // A container starts on the line of its key. Its entries are indented two spaces more than the
  // key, and its closing bracket lines up with the key.
  EXPECT_EQ(render(map({{"a", GremlinValue::ofList({GremlinValue::ofString("x")})}})),
            "{\n  \"a\": [\n    \"x\"\n  ]\n}");
  EXPECT_EQ(render(map({{"a", GremlinValue::ofInt(1)}, {"b", map({{"c", GremlinValue::null()}})}})),
            "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": null\n  }\n}");
  EXPECT_EQ(render(GremlinValue(values::Set{{GremlinValue::ofInt(1)}})), "set[\n  1\n]");
  values::Path path;
  // A path prints its objects only; these step labels do not show up in the expected text.
  path.labels = {{"a"}, {"b"}};
  path.objects = {GremlinValue(values::Vertex{1, "p", {}}),
                  GremlinValue(values::Vertex{2, "p", {}})};
  EXPECT_EQ(render(GremlinValue(path)),
            "path[\n  vertex(1, label=\"p\"),\n  vertex(2, label=\"p\")\n]");
  // A nested list inside a list at indent 2 closes under its own line's start.
  EXPECT_EQ(render(GremlinValue::ofList({GremlinValue::ofList({GremlinValue::ofInt(1)})})),
            "[\n  [\n    1\n  ]\n]");
}

TEST(ResultFormatTest, ServerTextCannotDriveTheTerminal) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"line\nfeed and\ttab", "line\nfeed and\ttab"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {"bell\a cr\r nul" + std::string(1, '\0') + " del\x7f",
       "bell\\x07 cr\\x0d nul\\x00 del\\x7f"},
      {"back\\slash kept", "back\\slash kept"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"},
      {"c1 \xc2\x9b csi", "c1 \\u009b csi"},
      {"lone \x9b byte", "lone \\x9b byte"},
      {"cut \xe2\x80", "cut \\xe2\\x80"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (const Case& c : cases) {
    std::string out;
    // The function appends, so out has to start empty for each case.
    appendEscapedRemoteText(out, c.in);
    EXPECT_EQ(out, c.out) << c.out;
  }
  // Keys, labels and strings all pass through the filter.
  EXPECT_EQ(render(map({{"k\x1b", GremlinValue::ofString("v\x1b")}})),
            "{\n  \"k\\x1b\": \"v\\x1b\"\n}");
  EXPECT_EQ(render(GremlinValue(values::Vertex{1, "l\x07", {}})), "vertex(1, label=\"l\\x07\")");
}

}  // namespace
}  // namespace korvane::console
