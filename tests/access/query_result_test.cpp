// The JSON text of result values, kind by kind, and the failure rows.

#include "access/query_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "access/failure_row.h"
#include "engine/values/symbolic_expr.h"

namespace korvane::access {
namespace {

using values::GremlinValue;

// Encodes one value into a fresh string. A failing encode is recorded without ending the test, so
// the caller still compares whatever text was written and reports the value's kind.
std::string encoded(const GremlinValue& value) {
  std::string out;
  JsonWriter writer(out);
  EXPECT_TRUE(encodeQueryResult(value, writer));
  return out;
}

// Runs each value down both roads, the streaming encodeQueryResult and queryResultText, against
// one expected text, so the two cannot drift apart unnoticed.
TEST(QueryResultTest, EachKindHasItsText) {
  values::ValueMap properties;
  properties.insert("type", GremlinValue::ofString("person"));
  // Inserted after "type" although it sorts before it: the expected vertex text lists type first,
  // so members follow insertion order and not the alphabet.
  properties.insert("n", GremlinValue::ofLong(-7));
  values::Vertex vertex{12, "Root", properties};

  values::Edge edge;
  edge.id = 5;
  edge.label = "knows";
  edge.inVId = 2;
  edge.outVId = 1;
  // The weight is set so that its absence shows: the expected edge text stops at outV and carries
  // no properties member, unlike a vertex.
  edge.properties.insert("weight", GremlinValue::ofDouble(0.5));

  values::ValueMap map;
  map.insert("z", GremlinValue::ofBool(true));
  map.insert("a", GremlinValue::null());

  values::VertexProperty property;
  property.key = "k";
  property.value = GremlinValue::ofInt(3);

  // The long 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through double
  // would end in 992. JSON has no number for NaN or infinity, hence the quoted texts. The byte FF
  // is not valid UTF-8, so "a\xFF" turns into the list of its bytes, 97 and 255.
  const std::pair<GremlinValue, std::string> cases[] = {
      {GremlinValue::ofInt(-3), "-3"},
      {GremlinValue::ofLong(9007199254740993), "9007199254740993"},
      {GremlinValue::ofDouble(2.0), "2"},
      {GremlinValue::ofDouble(0.1), "0.1"},
      {GremlinValue::ofDouble(1e21), "1000000000000000000000"},
      {GremlinValue::ofDouble(std::numeric_limits<double>::quiet_NaN()), "\"nan\""},
      {GremlinValue::ofDouble(-std::numeric_limits<double>::infinity()), "\"-inf\""},
      {GremlinValue::ofBool(false), "false"},
      {GremlinValue::null(), "null"},
      {GremlinValue::ofString("\xC3\xA9\t\"x\""), "\"\xC3\xA9\\t\\\"x\\\"\""},
      {GremlinValue::ofString("a\xFF"), "[97,255]"},
      {GremlinValue(values::List{{GremlinValue::ofInt(1), GremlinValue::ofString("b")}}),
       R"([1,"b"])"},
      {GremlinValue(values::Set{{GremlinValue::ofInt(1)}}), "[1]"},
      {GremlinValue(map), R"({"z":true,"a":null})"},
      {GremlinValue(vertex), R"({"id":12,"label":"Root","properties":{"type":"person","n":-7}})"},
      {GremlinValue(edge), R"({"id":5,"label":"knows","inV":2,"outV":1})"},
      {GremlinValue(property), R"({"key":"k","value":3})"},
      {GremlinValue(values::SymbolicRef(values::SymbolicExpr{values::SymbolicVar{"x"}})),
       "\"(SymbolicExpr)\""},
      {GremlinValue(values::Path{}), "\"(unsupported type)\""},
      {GremlinValue(values::Uuid{}), "\"(unsupported type)\""},
      {GremlinValue(values::Predicate{"eq", {}}), "\"(unsupported type)\""},
      {GremlinValue(values::List{}), "[]"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(encoded(value), expected) << values::valueTypeName(value.kind());
    // The sized road writes the same text.
    EXPECT_EQ(*queryResultText(value), expected) << values::valueTypeName(value.kind());
  }
}

// Building and recognising are checked together because callers tell a failure from real rows by
// the text alone.
TEST(FailureRowTest, RowsAreBuiltAndRecognised) {
  EXPECT_EQ(failureRow(Error::ReadOnlySession), R"(["ERROR:ReadOnlySession"])");
  // Any text is escaped, so the row stays JSON; an overlong one names "unknown".
  EXPECT_EQ(failureRow("a\"b"), R"(["ERROR:a\"b"])");
  // 200 characters are too long for a name; the whole name is replaced, not cut, so no half name
  // can be mistaken for another error.
  EXPECT_EQ(failureRow(std::string(200, 'x')), R"(["ERROR:unknown"])");

  EXPECT_TRUE(isFailureRow(R"(["ERROR:X"])"));
  // The prefix is [ and " and ERROR and :, which makes 8 bytes; the row need not be complete JSON
  // to be recognised.
  EXPECT_TRUE(isFailureRow(R"(["ERROR:)"));  // eight bytes are enough
  // Seven bytes, without the colon, are one short. The match is also exact about spaces and letter
  // case, as the next two lines show.
  EXPECT_FALSE(isFailureRow(R"(["ERROR)"));
  EXPECT_FALSE(isFailureRow(R"([ "ERROR:X"])"));
  EXPECT_FALSE(isFailureRow(R"(["error:X"])"));
  EXPECT_FALSE(isFailureRow("[]"));
  EXPECT_EQ(failureRowName(R"(["ERROR:NoSuchStep"])"), "NoSuchStep");
  // An ordinary row gives no name at all, which keeps it apart from a failure whose name is empty.
  EXPECT_EQ(failureRowName(R"(["ok"])"), std::nullopt);
}

}  // namespace
}  // namespace korvane::access
