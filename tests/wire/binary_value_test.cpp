/*
 * Pins the byte layout that writeBinaryValue appends for a value, by comparing its output with
 * spelled-out hex dumps. Most cases go through encode, which writes one value into a fresh buffer
 * and passes the bytes to hex. A value starts with one kind byte, followed by a big-endian
 * payload; containers hold a four-byte count and then complete values, so the same layout repeats
 * at every depth. The last case calls the writer directly, because it needs a buffer that already
 * holds bytes.
 */
#include "wire/binary_value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "query/query_test_util.h"

namespace korvane::wire {

namespace {

using query::testing::i32;
using query::testing::pred;
using query::testing::str;

// Reading each byte as unsigned keeps both digit indexes within 0 to 15: 0xC3 gives 12 and 3, so
// "C3". A signed char would make the shift negative for bytes from 0x80 up.
std::string hex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// A failed write is recorded without ending the test, since gtest's fatal assertions cannot be
// used in a function that returns a value.
std::string encode(const values::GremlinValue& value) {
  std::string buffer;
  auto written = wire::writeBinaryValue(buffer, value);
  EXPECT_TRUE(written.has_value());
  return hex(buffer);
}

TEST(BinaryValueTest, Scalars) {
  EXPECT_EQ(encode(i32(-1)), "02 FF FF FF FF");
  EXPECT_EQ(encode(i32(0x01020304)), "02 01 02 03 04");
  // The kind fixes the width: 1 as a long takes eight bytes after 03, where an int takes four
  // after 02.
  EXPECT_EQ(encode(values::GremlinValue::ofLong(1)), "03 00 00 00 00 00 00 00 01");
  EXPECT_EQ(encode(values::GremlinValue::ofLong(-2)), "03 FF FF FF FF FF FF FF FE");
  EXPECT_EQ(encode(values::GremlinValue::ofBool(true)), "01 01");
  EXPECT_EQ(encode(values::GremlinValue::ofBool(false)), "01 00");
  EXPECT_EQ(encode(values::GremlinValue::ofDouble(1.0)), "04 3F F0 00 00 00 00 00 00");
  // Only the sign bit is set, so negative zero stays distinct from 0.0 on the wire.
  EXPECT_EQ(encode(values::GremlinValue::ofDouble(-0.0)), "04 80 00 00 00 00 00 00 00");
  EXPECT_EQ(encode(str("")), "05 00 00 00 00");
  EXPECT_EQ(encode(str("hi")), "05 00 00 00 02 68 69");
  // A date is kind 15, never the long of its milliseconds.
  EXPECT_EQ(encode(values::GremlinValue::ofDate(1690934400000)), "0F 00 00 01 89 B3 8B 54 00");
  EXPECT_EQ(encode(values::GremlinValue::ofDate(-2)), "0F FF FF FF FF FF FF FF FE");
  // No transcoding: bytes go out as they are, a NUL included.
  EXPECT_EQ(encode(str(std::string("\xC3\xA9\0", 3))), "05 00 00 00 03 C3 A9 00");
}

TEST(BinaryValueTest, KindsWithoutEncodingAreNull) {
  // Each of these becomes the single byte 00 with no payload; even the int inside the traverser is
  // dropped.
  const values::GremlinValue nulls[] = {
      values::GremlinValue(),
      pred("eq", {i32(1)}),
      values::GremlinValue::ofBytecode(values::Bytecode{}),
      values::GremlinValue(values::BulkSet{}),
      values::GremlinValue(values::TraverserValue{1, values::Box<values::GremlinValue>(i32(1))}),
  };
  for (const auto& value : nulls)
    EXPECT_EQ(encode(value), "00") << values::valueTypeName(value.kind());
}

TEST(BinaryValueTest, SetsPropertiesAndUuids) {
  EXPECT_EQ(encode(values::GremlinValue(values::Set{{i32(1), str("a")}})),
            "0B 00 00 00 02 02 00 00 00 01 05 00 00 00 01 61");
  EXPECT_EQ(encode(values::GremlinValue(values::Set{})), "0B 00 00 00 00");
  values::VertexProperty property;
  property.key = "k";
  property.value = i32(7);
  property.number = 9;
  // The four fields follow the kind byte without a count: key as text, value with its own kind,
  // number as a long (03), extra as text.
  property.extra = "v";
  EXPECT_EQ(encode(values::GremlinValue(property)),
            "0C 05 00 00 00 01 6B 02 00 00 00 07 03 00 00 00 00 00 00 00 09 05 00 00 00 01 76");
  // A property read off an edge is kind 14, with the same fields.
  property.ownerEdge = values::Edge{};
  EXPECT_EQ(encode(values::GremlinValue(property)),
            "0E 05 00 00 00 01 6B 02 00 00 00 07 03 00 00 00 00 00 00 00 09 05 00 00 00 01 76");
  // Sixteen raw bytes follow the kind, with no length before them.
  EXPECT_EQ(encode(values::GremlinValue(
                values::Uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFF})),
            "0D 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F FF");
  EXPECT_EQ(encode(values::GremlinValue::ofList({values::GremlinValue(values::Set{{i32(7)}})})),
            "06 00 00 00 01 0B 00 00 00 01 02 00 00 00 07");
}

TEST(BinaryValueTest, ListsAndMaps) {
  EXPECT_EQ(encode(values::GremlinValue::ofList({})), "06 00 00 00 00");
  // A null item still counts: the length is 2 and the second item is the lone 00.
  EXPECT_EQ(encode(values::GremlinValue::ofList({i32(1), values::GremlinValue()})),
            "06 00 00 00 02 02 00 00 00 01 00");
  values::ValueMap map;
  map.insert("a", i32(1));
  EXPECT_EQ(encode(values::GremlinValue(map)), "07 00 00 00 01 05 00 00 00 01 61 02 00 00 00 01");
  // Entries go out in insertion order.
  values::ValueMap ordered;
  // Inserting "b" before "a" makes the expected bytes differ from what key-sorted output would
  // give.
  ordered.insert("b", values::GremlinValue::ofBool(true));
  ordered.insert("a", values::GremlinValue::ofBool(false));
  EXPECT_EQ(encode(values::GremlinValue(ordered)),
            "07 00 00 00 02 05 00 00 00 01 62 01 01 05 00 00 00 01 61 01 00");
}

TEST(BinaryValueTest, Vertex) {
  EXPECT_EQ(encode(values::GremlinValue(values::Vertex{7, "v", {}})),
            "08 03 00 00 00 00 00 00 00 07 05 00 00 00 01 76 07 00 00 00 00");
}

TEST(BinaryValueTest, EdgeWritesSevenValues) {
  values::Edge edge;
  edge.id = 1;
  edge.label = "e";
  edge.inVId = 2;
  edge.outVId = 3;
  edge.weight = 9.5;  // not part of the encoding
  edge.timestamp = 77;
  // The order is id, label, in-vertex id and label, out-vertex id and label, then the property
  // map. An absent vertex label holds its place as 00, so a reader can still count seven values.
  EXPECT_EQ(encode(values::GremlinValue(edge)),
            "09 03 00 00 00 00 00 00 00 01 05 00 00 00 01 65 "
            "03 00 00 00 00 00 00 00 02 00 "
            "03 00 00 00 00 00 00 00 03 00 "
            "07 00 00 00 00");
  edge.inVLabel = "a";
  // An empty label is not an absent one: it goes out as a text of length 0, five bytes instead of
  // one.
  edge.outVLabel = "";
  EXPECT_EQ(encode(values::GremlinValue(edge)),
            "09 03 00 00 00 00 00 00 00 01 05 00 00 00 01 65 "
            "03 00 00 00 00 00 00 00 02 05 00 00 00 01 61 "
            "03 00 00 00 00 00 00 00 03 05 00 00 00 00 "
            "07 00 00 00 00");
}

TEST(BinaryValueTest, Path) {
  // The labels go first, as a list of lists, then the objects. The second object has no labels but
  // still gets an empty list, which keeps both lists at two items.
  values::Path path{{{"a"}, {}}, {i32(1), str("x")}};
  EXPECT_EQ(encode(values::GremlinValue(path)),
            "0A 06 00 00 00 02 06 00 00 00 01 05 00 00 00 01 61 06 00 00 00 00 "
            "06 00 00 00 02 02 00 00 00 01 05 00 00 00 01 78");
}

TEST(BinaryValueTest, AppendsBehindWhatTheBufferHolds) {
  std::string buffer(28, '\0');  // a frame header reserved by the caller
  ASSERT_TRUE(wire::writeBinaryValue(buffer, i32(5)).has_value());
  ASSERT_TRUE(wire::writeBinaryValue(buffer, values::GremlinValue::ofBool(true)).has_value());
  // The int adds five bytes (kind and four) and the boolean two (kind and one), both behind the 28
  // reserved.
  EXPECT_EQ(buffer.size(), 28u + 5u + 2u);
  EXPECT_EQ(hex(buffer.substr(28)), "02 00 00 00 05 01 01");
}

}  // namespace
}  // namespace korvane::wire
