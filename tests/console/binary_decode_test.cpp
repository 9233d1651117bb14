// Reading result values back from their BinaryValue bytes, including bytes from a
// server that lies about lengths or nests without end.

#include <gtest/gtest.h>

#include <string>

#include "wire/binary_value.h"
#include "wire/binary_value_decode.h"

namespace korvane::console {
namespace {

// Each int becomes exactly one char, so zero bytes in the middle are kept and values above 127,
// such as 0xFF, can be written plainly in the cases below. The length is the number of ints
// listed: bytes({5, 0, 0, 0, 2, 'h', 'i'}) is seven bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// EXPECT is used because a gtest ASSERT can't return from a function that has a result. A failed
// write therefore marks the test as failed, and the bytes written so far still go back to the
// caller.
std::string encode(const values::GremlinValue& value) {
  std::string out;
  EXPECT_TRUE(wire::writeBinaryValue(out, value));
  return out;
}

TEST(BinaryDecodeTest, ScalarsDecodeFromTheirBytes) {
  // Kind 5, then a four-byte count with the highest byte first, then that many bytes of text.
  EXPECT_EQ(*wire::decodeBinaryValue(bytes({5, 0, 0, 0, 2, 'h', 'i'})),
            values::GremlinValue::ofString("hi"));
  EXPECT_EQ(*wire::decodeBinaryValue(bytes({2, 0xFF, 0xFF, 0xFF, 0xFF})),
            values::GremlinValue::ofInt(-1));
  // Only the top bit of the eight bytes is set. Read with the highest byte first that is
  // INT64_MIN; read the other way round it would be 128.
  EXPECT_EQ(*wire::decodeBinaryValue(bytes({3, 0x80, 0, 0, 0, 0, 0, 0, 0})),
            values::GremlinValue::ofLong(INT64_MIN));
  // The payload byte is 2, not 1, so the decoder has to take it as true instead of refusing it or
  // comparing it with 1.
  EXPECT_EQ(*wire::decodeBinaryValue(bytes({1, 2})), values::GremlinValue::ofBool(true));
  EXPECT_EQ(*wire::decodeBinaryValue(bytes({1, 0})), values::GremlinValue::ofBool(false));
  // 0x3FF in the top twelve bits is an exponent of zero, and the next set bit adds one half, which
  // gives 1.5.
  EXPECT_EQ(*wire::decodeBinaryValue(bytes({4, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0})),
            values::GremlinValue::ofDouble(1.5));
  // Null is its kind byte alone, with no payload after it.
  EXPECT_EQ(*wire::decodeBinaryValue(bytes({0})), values::GremlinValue::null());
  // A date is kind 15 and its milliseconds, a value of its own kind.
  EXPECT_EQ(*wire::decodeBinaryValue(bytes({0x0F, 0, 0, 1, 0x89, 0xB3, 0x8B, 0x54, 0})),
            values::GremlinValue::ofDate(1690934400000));
  // A time before the epoch must keep its sign through both the writer and the reader.
  EXPECT_EQ(*wire::decodeBinaryValue(encode(values::GremlinValue::ofDate(-1))),
            values::GremlinValue::ofDate(-1));
}

TEST(BinaryDecodeTest, SetsPropertiesAndUuidsDecodeFromTheirBytes) {
  EXPECT_EQ(*wire::decodeBinaryValue(bytes({0x0B, 0, 0, 0, 2, 2, 0, 0, 0, 1, 5, 0, 0, 0, 1, 'a'})),
            values::GremlinValue(values::Set{
                {values::GremlinValue::ofInt(1), values::GremlinValue::ofString("a")}}));
  // The parts follow kind 12 as complete values, each with its own kind byte: the key "k", the int
  // 7, the long 9 and the string "v".
  auto property = wire::decodeBinaryValue(bytes(
      {0x0C, 5, 0, 0, 0, 1, 'k', 2, 0, 0, 0, 7, 3, 0, 0, 0, 0, 0, 0, 0, 9, 5, 0, 0, 0, 1, 'v'}));
  ASSERT_TRUE(property);
  const auto& p = property->get<values::ValueKind::kVertexProperty>();
  EXPECT_EQ(p.key, "k");
  EXPECT_EQ(*p.value, values::GremlinValue::ofInt(7));
  EXPECT_EQ(p.number, 9u);
  EXPECT_EQ(p.extra, "v");
  // The sixteen bytes follow kind 13 unchanged and without a length. The last one is 0xFF, so a
  // byte above 127 is covered too.
  values::Uuid uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFF};
  EXPECT_EQ(*wire::decodeBinaryValue(
                bytes({0x0D, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xFF})),
            values::GremlinValue(uuid));
  // An edge's property comes as kind 14 and keeps the edge it belongs to, so that it
  // is told from a vertex's.
  auto edgeProperty = wire::decodeBinaryValue(
      bytes({0x0E, 5, 0, 0, 0, 1, 'w', 4, 0x3F, 0xE0, 0, 0, 0,   0,   0,   0,   3,  0,
             0,    0, 0, 0, 0, 0, 7,   5, 0,    0,    0, 5, 'k', 'n', 'o', 'w', 's'}));
  ASSERT_TRUE(edgeProperty);
  // Kinds 12 and 14 decode to the same value type. Only ownerEdge, set here and empty for the
  // first property, tells them apart.
  const auto& ep = edgeProperty->get<values::ValueKind::kVertexProperty>();
  EXPECT_EQ(ep.key, "w");
  EXPECT_EQ(*ep.value, values::GremlinValue::ofDouble(0.5));
  ASSERT_TRUE(ep.ownerEdge);
  EXPECT_EQ(ep.ownerEdge->id, 7u);
  EXPECT_EQ(ep.ownerEdge->label, "knows");
  EXPECT_FALSE(p.ownerEdge);
  // Both ways: what the server writes reads back equal.
  const values::GremlinValue values[] = {
      values::GremlinValue(values::Set{{values::GremlinValue::ofList({})}}),
      values::GremlinValue(uuid), values::GremlinValue(p), values::GremlinValue(ep)};
  for (const auto& value : values) {
    std::size_t consumed = 0;
    // The bytes are kept in a variable because their size is compared with the consumed count
    // below: a reader that stopped early could still return an equal value.
    const std::string encoded = encode(value);
    auto back = wire::decodeBinaryValue(encoded, &consumed);
    ASSERT_TRUE(back);
    EXPECT_EQ(consumed, encoded.size());
    EXPECT_EQ(*back, value);
  }
}

TEST(BinaryDecodeTest, EncodedValuesReadBackEqual) {
  values::ValueMap properties;
  properties.insert("name", values::GremlinValue::ofString("ann"));
  values::Vertex vertex{1, "person", properties};
  values::Edge edge;
  edge.id = 7;
  edge.label = "knows";
  edge.inVId = 2;
  edge.inVLabel = "person";
  // outVLabel is left unset on purpose, so the round trip also covers an edge whose endpoint has
  // no label.
  edge.outVId = 1;
  values::Path path;
  // There is one list of labels per object: the vertex is labelled "a" and the long has no label,
  // which must come back as an empty list.
  path.labels = {{"a"}, {}};
  path.objects = {values::GremlinValue(vertex), values::GremlinValue::ofLong(3)};
  values::ValueMap map;
  map.insert("list", values::GremlinValue::ofList(
                         {values::GremlinValue::ofInt(1), values::GremlinValue::null()}));

  for (const values::GremlinValue& value :
       {values::GremlinValue(vertex), values::GremlinValue(edge), values::GremlinValue(path),
        values::GremlinValue(map)}) {
    // The extra text stands for whatever follows a value in a longer buffer. The decoder must stop
    // at the end of the value and neither read on nor fail.
    std::string encoded = encode(value) + "trailing";
    std::size_t consumed = 0;
    auto decoded = wire::decodeBinaryValue(encoded, &consumed);
    ASSERT_TRUE(decoded) << errorName(decoded.error());
    EXPECT_EQ(*decoded, value);
    // The 8 is the length of "trailing", so consumed has to point at the first byte after the
    // value.
    EXPECT_EQ(consumed, encoded.size() - 8);
  }
}

TEST(BinaryDecodeTest, SetsDecodeAsSets) {
  auto decoded =
      wire::decodeBinaryValue(bytes({0x0B, 0, 0, 0, 2, 2, 0, 0, 0, 1, 5, 0, 0, 0, 1, 'a'}));
  ASSERT_TRUE(decoded) << errorName(decoded.error());
  EXPECT_EQ(*decoded, values::GremlinValue(values::Set{
                          {values::GremlinValue::ofInt(1), values::GremlinValue::ofString("a")}}));
  // The empty set comes before another element: if its zero count were read wrongly, the int 2
  // after it would start at the wrong byte.
  const values::GremlinValue nested = values::GremlinValue::ofList(
      {values::GremlinValue(values::Set{}), values::GremlinValue::ofInt(2)});
  EXPECT_EQ(*wire::decodeBinaryValue(encode(nested)), nested);
}

TEST(BinaryDecodeTest, RepeatedMapKeyKeepsFirstPlaceAndLastValue) {
  // The count covers entries as sent, repeats included: three are announced here, though only two
  // remain after decoding.
  std::string map = bytes({7, 0, 0, 0, 3});
  map += bytes({5, 0, 0, 0, 1, 'a', 2, 0, 0, 0, 1});
  map += bytes({5, 0, 0, 0, 1, 'b', 2, 0, 0, 0, 5});
  map += bytes({5, 0, 0, 0, 1, 'a', 2, 0, 0, 0, 2});
  auto value = wire::decodeBinaryValue(map);
  ASSERT_TRUE(value);
  const auto& entries = value->get<values::ValueKind::kMap>().entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "a");
  // The second "a" overwrites 1 with 2 where it stands, so "a" still comes before "b".
  EXPECT_EQ(entries[0].second, values::GremlinValue::ofInt(2));
  EXPECT_EQ(entries[1].first, "b");
}

TEST(BinaryDecodeTest, EdgeEndpointLabelThatIsNotAStringMeansNone) {
  // An edge is kind 9, its id and its label, then id and label of the in vertex, the same for the
  // out vertex, and a property map, empty here.
  std::string edge = bytes({9, 3, 0, 0, 0, 0, 0, 0, 0, 7, 5, 0, 0, 0, 1, 'k'});
  edge += bytes({3, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 9});  // in: 2, label an int
  edge += bytes({3, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1, 'p'});
  edge += bytes({7, 0, 0, 0, 0});
  auto value = wire::decodeBinaryValue(edge);
  ASSERT_TRUE(value) << errorName(value.error());
  const values::Edge& e = value->get<values::ValueKind::kEdge>();
  // The int 9 is read as a whole value and then dropped. If its bytes were not consumed, the out
  // id and label checked below would be read from the wrong place.
  EXPECT_EQ(e.inVLabel, std::nullopt);
  EXPECT_EQ(e.outVLabel, "p");
  EXPECT_EQ(e.outVId, 1u);
  EXPECT_EQ(e.inVId, 2u);
}

TEST(BinaryDecodeTest, BadBytesFailWithTheirNames) {
  struct Case {
    const char* what;
    std::string bytes;
    Error error;
  };
  // The rows separate three failures: bytes that run out, a kind byte that is unknown, and a known
  // kind where another one belongs. A map key of the wrong kind is the exception, as it gives
  // InvalidType and not MalformedBinary. In the 0xFE row the unknown kind is reported before the
  // vertex can object to its id.
  const Case cases[] = {
      // A kind this reader does not know is refused, never guessed at.
      {"kind 16", bytes({0x10, 0, 0, 0, 0, 0, 0, 0, 0}), Error::InvalidType},
      {"date cut short", bytes({0x0F, 0, 0, 1}), Error::EndOfStream},
      {"edge property cut short", bytes({0x0E, 5, 0, 0, 0, 1, 'k'}), Error::EndOfStream},
      {"uuid cut short", bytes({0x0D, 1, 2}), Error::EndOfStream},
      {"property key a long", bytes({0x0C, 3, 0, 0, 0, 0, 0, 0, 0, 1}), Error::MalformedBinary},
      {"set missing members", bytes({0x0B, 0, 0, 0, 2, 0}), Error::EndOfStream},
      {"kind 255", bytes({0xFF}), Error::InvalidType},
      {"map key a long", bytes({7, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0}), Error::InvalidType},
      {"vertex id a string", bytes({8, 5, 0, 0, 0, 1, 'x', 5, 0, 0, 0, 0, 7, 0, 0, 0, 0}),
       Error::MalformedBinary},
      {"vertex properties a list",
       bytes({8, 3, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0, 0, 6, 0, 0, 0, 0}), Error::MalformedBinary},
      {"path labels not lists of strings", bytes({10, 6, 0, 0, 0, 1, 2, 0, 0, 0, 1, 6, 0, 0, 0, 0}),
       Error::MalformedBinary},
      {"nested bad kind inside a vertex", bytes({8, 0xFE}), Error::InvalidType},
      {"string shorter than announced", bytes({5, 0, 0, 0, 10, 'a', 'b', 'c'}), Error::EndOfStream},
      {"empty input", "", Error::EndOfStream},
      {"int cut short", bytes({2, 0, 0}), Error::EndOfStream},
      {"list missing elements", bytes({6, 0, 0, 0, 2, 0}), Error::EndOfStream},
  };
  for (const Case& c : cases) {
    auto value = wire::decodeBinaryValue(c.bytes);
    ASSERT_FALSE(value) << c.what;
    // Comparing names instead of enum values makes a mismatch readable in the test output.
    EXPECT_EQ(errorName(value.error()), errorName(c.error)) << c.what;
  }
}

TEST(BinaryDecodeTest, LyingCountsAllocateNothingLarge) {
  // Four billion announced elements or bytes behind a handful of real bytes: the
  // decoder must fail on the missing bytes, not try to reserve for the announcement.
  for (std::string lying :
       {bytes({5, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}), bytes({6, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}),
        bytes({7, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 0, 0})}) {
    // The count 0xFFFFFFFF is 4,294,967,295. The list really holds two nulls and the map one
    // entry, an empty key with null, so decoding gets through some elements before the bytes end.
    auto value = wire::decodeBinaryValue(lying);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), Error::EndOfStream);
  }
}

TEST(BinaryDecodeTest, NestingIsBounded) {
  // Each level is a five-byte header of a list with one element, and a null sits in the innermost
  // list. Depth 3 therefore gives 3 * 5 + 1 = 16 bytes.
  auto nested = [](int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += bytes({6, 0, 0, 0, 1});
    out += bytes({0});
    return out;
  };
  // Exactly kMaxDecodeDepth lists around a null must still decode, so the limit itself is allowed.
  EXPECT_TRUE(wire::decodeBinaryValue(nested(wire::kMaxDecodeDepth)));
  // These 500,001 bytes are complete and well formed, so depth is the only reason to refuse them.
  // Without the bound, a recursive reader could run out of stack here.
  auto tooDeep = wire::decodeBinaryValue(nested(100000));
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error(), Error::NestingTooDeep);
}

}  // namespace
}  // namespace korvane::console
