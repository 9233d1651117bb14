/*
 * Pins down, byte by byte, how property values, ids, names and table rows are encoded in this
 * storage layout. Expected bytes are written as hex text and turned into strings by hexBytes, so a
 * result can be compared with EXPECT_EQ for exact layout and with EXPECT_LT for sort order. Two
 * value encodings are covered: a sortable form that decodes back to a value, and an index form
 * that merges number kinds and cuts long text. The later tests build on these with index rows,
 * composed ids, link rows and the name check. The tests share no state and need no open store.
 */
#include "engine/storage/layout_b/layout_b_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "storage/lmdb_fixture.h"

namespace korvane::storage::layout_b {
namespace {

using storage::testing::hexBytes;

// Encodes into a buffer of full capacity and keeps only the n bytes reported as written. The
// result is a std::string because its operator< compares chars as unsigned bytes, so EXPECT_LT on
// two forms checks plain byte order.
std::string indexForm(const PropertyValue& value) {
  std::vector<std::uint8_t> buffer(kIndexValueCapacity);
  std::size_t n = encodeIndexValue(value, buffer);
  return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
}

struct FormCase {
  const char* name;
  PropertyValue value;
  const char* bytes;
};

// The first byte is the kind, the rest the payload, big-endian. Integers have the sign bit
// flipped: -1 is FF..FF and becomes 7F FF..FF, just below 0 at 80 00..00. Non-negative doubles
// also flip the sign bit (1.0 is 3F F0.. and becomes BF F0..), while negative ones invert all bits
// (-1.0 is BF F0 00.. and becomes 40 0F FF..). Integer and long share kind 03, float and double
// 04, both id kinds 06.
TEST(LayoutBStorageForm, EncodesTheDocumentedBytes) {
  const FormCase cases[] = {
      {"integer 0", PropertyValue::ofInteger(0), "03 80 00 00 00 00 00 00 00"},
      {"integer -1", PropertyValue::ofInteger(-1), "03 7F FF FF FF FF FF FF FF"},
      {"integer 1", PropertyValue::ofInteger(1), "03 80 00 00 00 00 00 00 01"},
      {"long 1", PropertyValue::ofLong(1), "03 80 00 00 00 00 00 00 01"},
      {"double 1.0", PropertyValue::ofDouble(1.0), "04 BF F0 00 00 00 00 00 00"},
      {"double -1.0", PropertyValue::ofDouble(-1.0), "04 40 0F FF FF FF FF FF FF"},
      {"double -0.0", PropertyValue::ofDouble(-0.0), "04 7F FF FF FF FF FF FF FF"},
      {"float 1.0", PropertyValue::ofFloat(1.0), "04 BF F0 00 00 00 00 00 00"},
      {"true", PropertyValue::ofBoolean(true), "02"},
      {"false", PropertyValue::ofBoolean(false), "01"},
      {"null", PropertyValue::ofNull(), "00"},
      {"abc", PropertyValue::ofString("abc"), "05 61 62 63"},
      {"vertex id", PropertyValue::ofVertexId(0x0001000000000002), "06 00 01 00 00 00 00 00 02"},
      {"edge id", PropertyValue::ofEdgeId(7), "06 00 00 00 00 00 00 00 07"},
      {"symbolic", PropertyValue::ofSymbolic(std::string("\x00\x01", 2)), "07 00 01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sortableValue(c.value), hexBytes(c.bytes)) << c.name;
  }
}

TEST(LayoutBStorageForm, RefusesBuffersTooSmall) {
  // One byte short: numbers and ids need the kind byte plus 8 payload bytes, 9 in all.
  std::uint8_t eight[8];
  EXPECT_EQ(encodeSortableValue(PropertyValue::ofInteger(5), eight).error(), Error::BufferTooSmall);
  EXPECT_EQ(encodeSortableValue(PropertyValue::ofDouble(5), eight).error(), Error::BufferTooSmall);
  EXPECT_EQ(encodeSortableValue(PropertyValue::ofVertexId(5), eight).error(),
            Error::BufferTooSmall);
  // Even null, which has no payload, needs one byte for its kind.
  EXPECT_EQ(encodeSortableValue(PropertyValue::ofNull(), std::span<std::uint8_t>()).error(),
            Error::BufferTooSmall);
  // Texts are cut to the buffer, never written past it.
  std::uint8_t three[3];
  // The kind byte takes the first place, so three bytes hold 05, 'a' and 'b', and the returned
  // length is the length after the cut.
  EXPECT_EQ(encodeSortableValue(PropertyValue::ofString("abcdef"), three).value(), 3u);
  EXPECT_EQ(three[2], 'b');
}

TEST(LayoutBStorageForm, DecodesAndRejectsMalformedBytes) {
  auto one = decodeSortableValue(hexBytes("04 BF F0 00 00 00 00 00 00"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->kind(), PropertyKind::kFloat);
  EXPECT_EQ(one->asDouble(), 1.0);

  // A stored long reads back as integer, a double as float, an edge id as vertex id.
  auto fromLong = decodeSortableValue(sortableValue(PropertyValue::ofLong(-42)));
  ASSERT_TRUE(fromLong);
  EXPECT_EQ(*fromLong, PropertyValue::ofInteger(-42));
  EXPECT_EQ(*decodeSortableValue(sortableValue(PropertyValue::ofEdgeId(9))),
            PropertyValue::ofVertexId(9));
  EXPECT_EQ(*decodeSortableValue(sortableValue(PropertyValue::ofDouble(-2.5))),
            PropertyValue::ofFloat(-2.5));
  // A kind byte with nothing after it is a valid empty text, unlike the fixed-size kinds below,
  // which are refused when payload is missing.
  EXPECT_EQ(*decodeSortableValue(hexBytes("05")), PropertyValue::ofString(""));
  // FF is not valid UTF-8, yet the symbolic payload comes back unchanged.
  EXPECT_EQ(*decodeSortableValue(hexBytes("07 FF")), PropertyValue::ofSymbolic("\xFF"));
  EXPECT_EQ(*decodeSortableValue(hexBytes("02")), PropertyValue::ofBoolean(true));

  EXPECT_FALSE(decodeSortableValue(""));
  EXPECT_FALSE(decodeSortableValue(hexBytes("03 00 00 00 00 00 00 00")));  // 7 payload bytes
  EXPECT_FALSE(decodeSortableValue(hexBytes("06 00")));
  // The kinds encoded above run from 00 to 07, so 09 names none of them.
  EXPECT_FALSE(decodeSortableValue(hexBytes("09")));
}

TEST(LayoutBStorageForm, ByteOrderIsValueOrder) {
  // The list ascends, and -0.0 and 0.0 count as two distinct neighbours here: 7F FF..FF sorts
  // directly before 80 00..00. Comparing neighbours is enough, since byte order is transitive.
  const double doubles[] = {
      -std::numeric_limits<double>::infinity(), -1e300, -1.5, -0.0, 0.0, 1e-300, 1.5, 1e300,
      std::numeric_limits<double>::infinity()};
  for (std::size_t i = 1; i < std::size(doubles); ++i) {
    EXPECT_LT(sortableValue(PropertyValue::ofDouble(doubles[i - 1])),
              sortableValue(PropertyValue::ofDouble(doubles[i])))
        << doubles[i - 1] << " < " << doubles[i];
  }
  const std::int64_t ints[] = {std::numeric_limits<std::int64_t>::min(), -1, 0, 1,
                               std::numeric_limits<std::int64_t>::max()};
  for (std::size_t i = 1; i < std::size(ints); ++i) {
    EXPECT_LT(sortableValue(PropertyValue::ofInteger(ints[i - 1])),
              sortableValue(PropertyValue::ofInteger(ints[i])));
  }
  // Across kinds: null < false < true < integers < reals < text < ids < symbolic.
  const PropertyValue kinds[] = {PropertyValue::ofNull(),        PropertyValue::ofBoolean(false),
                                 PropertyValue::ofBoolean(true), PropertyValue::ofInteger(1000),
                                 PropertyValue::ofDouble(-5),    PropertyValue::ofString(""),
                                 PropertyValue::ofVertexId(0),   PropertyValue::ofSymbolic("")};
  for (std::size_t i = 1; i < std::size(kinds); ++i) {
    EXPECT_LT(sortableValue(kinds[i - 1]), sortableValue(kinds[i])) << i;
  }
  // Round trip of NaN keeps its bits.
  double nan = std::numeric_limits<double>::quiet_NaN();
  auto back = decodeSortableValue(sortableValue(PropertyValue::ofDouble(nan)));
  ASSERT_TRUE(back);
  // NaN is unequal to itself, so an EXPECT_EQ on the value would fail even after a perfect round
  // trip.
  EXPECT_TRUE(std::isnan(back->asDouble()));
}

// Integers are converted to double before encoding, so 1 and 1.0 give the same bytes under kind
// 03. Negative zero is folded into positive zero: the sortable form of -0.0 starts with 04 7F, the
// index form is 03 80 00..00.
TEST(LayoutBIndexForm, NumbersShareOneKindAndZeroIsOneValue) {
  EXPECT_EQ(indexForm(PropertyValue::ofInteger(1)), hexBytes("03 BF F0 00 00 00 00 00 00"));
  EXPECT_EQ(indexForm(PropertyValue::ofDouble(1.0)), hexBytes("03 BF F0 00 00 00 00 00 00"));
  EXPECT_EQ(indexForm(PropertyValue::ofDouble(-0.0)), hexBytes("03 80 00 00 00 00 00 00 00"));
  EXPECT_EQ(indexForm(PropertyValue::ofLong(0)), hexBytes("03 80 00 00 00 00 00 00 00"));
  EXPECT_EQ(indexForm(PropertyValue::ofBoolean(false)), hexBytes("01"));
  EXPECT_EQ(indexForm(PropertyValue::ofNull()), hexBytes("00"));
  EXPECT_EQ(indexForm(PropertyValue::ofEdgeId(3)), hexBytes("06 00 00 00 00 00 00 00 03"));
  // 2 < 2.5 < 3 across integer and real values.
  EXPECT_LT(indexForm(PropertyValue::ofInteger(2)), indexForm(PropertyValue::ofDouble(2.5)));
  EXPECT_LT(indexForm(PropertyValue::ofDouble(2.5)), indexForm(PropertyValue::ofLong(3)));
  // Checks the negative side, where all bits are inverted: -3.0 is C0 08.. and becomes 3F F7..,
  // -2.5 is C0 04.. and becomes 3F FB.., so -3 sorts first.
  EXPECT_LT(indexForm(PropertyValue::ofInteger(-3)), indexForm(PropertyValue::ofDouble(-2.5)));

  std::string text(600, 'x');
  // Index 499 is the last byte that survives the cut to 500, so the 'y' shows that the cut is not
  // one byte too early. With the kind byte the form is 501 bytes long.
  text[499] = 'y';
  std::string form = indexForm(PropertyValue::ofString(text));
  ASSERT_EQ(form.size(), 501u);
  EXPECT_EQ(form[0], '\x05');
  EXPECT_EQ(form.substr(1), text.substr(0, 500));
  EXPECT_EQ(indexForm(PropertyValue::ofSymbolic(text)).size(), 501u);
}

// Unlike encodeSortableValue, which reports BufferTooSmall for numbers, the index encoder returns
// the count of bytes it wrote. A 9-byte double in a 4-byte buffer therefore gives 4, and an empty
// buffer gives 0.
TEST(LayoutBIndexForm, ShortBuffersGetWhatFits) {
  std::uint8_t nine[9];
  EXPECT_EQ(encodeIndexValue(PropertyValue::ofDouble(3), nine), 9u);
  std::uint8_t four[4];
  EXPECT_EQ(encodeIndexValue(PropertyValue::ofDouble(3), four), 4u);
  EXPECT_EQ(encodeIndexValue(PropertyValue::ofString("abcdef"), four), 4u);
  EXPECT_EQ(encodeIndexValue(PropertyValue::ofNull(), std::span<std::uint8_t>()), 0u);
}

TEST(LayoutBIndexRow, LaysOutLabelPropertyValueAndCounter) {
  std::array<std::uint8_t, kIndexRowCapacity> row{};
  // The parts are label id (2 bytes), property id (2), index value (9 for a number) and counter
  // (6), which makes 19. The counter drops its two high bytes, which are zero for a 48-bit number.
  std::size_t n = buildIndexRow(3, 0x0102, PropertyValue::ofInteger(1), 0x0000123456789ABC, row);
  ASSERT_EQ(n, 19u);
  EXPECT_EQ(std::string(row.begin(), row.begin() + 19),
            hexBytes("00 03 01 02 03 BF F0 00 00 00 00 00 00 12 34 56 78 9A BC"));

  std::string longText(700, 'q');
  // The value is cut so that the row fills its capacity exactly and the counter still fits whole
  // at the end. Elements whose long texts share the kept prefix thus still have distinct rows.
  n = buildIndexRow(1, 1, PropertyValue::ofString(longText), 5, row);
  EXPECT_EQ(n, kIndexRowCapacity);
  EXPECT_EQ(std::string(row.end() - 6, row.end()), hexBytes("00 00 00 00 00 05"));
}

TEST(LayoutBIds, ComposeChecksInOrder) {
  EXPECT_EQ(composeId(3, 7).value(), (std::uint64_t{3} << 48) | 7);
  // The largest id has the top bit clear: label ids stop at 32767 (7FFF) and the counter fills the
  // low 48 bits.
  EXPECT_EQ(composeId(kMaxLabelId, kMaxCounter).value(), 0x7FFFFFFFFFFFFFFFull);
  // Both parts are invalid here and on the next line, and the label error wins, so the label is
  // checked before the counter.
  EXPECT_EQ(composeId(0, 0).error(), Error::LabelIdZero);
  EXPECT_EQ(composeId(32768, 0).error(), Error::LabelIdOverflow);
  EXPECT_EQ(composeId(1, 0).error(), Error::CounterZero);
  // One more than the maximum would carry into bit 48 and change the label part of the id.
  EXPECT_EQ(composeId(1, kMaxCounter + 1).error(), Error::CounterOverflow);
  std::uint64_t id = (std::uint64_t{5} << 48) | 99;
  EXPECT_EQ(labelIdOf(id), 5);
  EXPECT_EQ(counterOf(id), 99u);
}

TEST(LayoutBKeys, RowsOfTheDocumentedExample) {
  std::uint64_t vertex = (std::uint64_t{3} << 48) | 7;
  std::uint64_t other = (std::uint64_t{2} << 48) | 9;
  std::uint64_t edge = (std::uint64_t{1} << 48) | 4;
  EXPECT_EQ(u64Key(vertex), hexBytes("00 03 00 00 00 00 00 07"));
  // A link row is 25 bytes: vertex id (8), direction (1), edge label id (2), other vertex id (8)
  // and edge counter (6). The edge's label id sits ahead of the other vertex, so the rows of one
  // vertex and direction group by label. parseLinkRow joins label id 1 and counter 4 back into the
  // full edge id.
  std::string out = linkRow(vertex, kLinkOut, other, edge);
  EXPECT_EQ(out, hexBytes("00 03 00 00 00 00 00 07 01 00 01 00 02 00 00 00 00 00 09 "
                          "00 00 00 00 00 04"));
  // The same edge seen from its other end: the vertices swap places and the direction byte
  // changes, while label and counter stay.
  EXPECT_EQ(linkRow(other, kLinkIn, vertex, edge),
            hexBytes("00 02 00 00 00 00 00 09 02 00 01 00 03 00 00 00 00 00 07 "
                     "00 00 00 00 00 04"));
  auto parsed = parseLinkRow(out);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->vertexId, vertex);
  EXPECT_EQ(parsed->direction, kLinkOut);
  EXPECT_EQ(parsed->edgeLabelId, 1);
  EXPECT_EQ(parsed->otherVertexId, other);
  EXPECT_EQ(parsed->edgeId, edge);
  // 24 bytes instead of 25 must be refused.
  EXPECT_FALSE(parseLinkRow(out.substr(1)));

  EXPECT_EQ(propertyRowKey(vertex, 2), hexBytes("00 03 00 00 00 00 00 07 00 02"));
  // A reverse key is a zero byte and the two-byte label or key number, here 258 = 01 02. This is
  // why names that start with a zero byte are reserved in the test below.
  EXPECT_EQ(dictReverseKey(258), hexBytes("00 01 02"));
  EXPECT_EQ(edgeRowValue(1, 2), hexBytes("00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02"));
}

TEST(LayoutBNames, RefusesNamesThatCannotBeDictionaryKeys) {
  struct Case {
    std::string name;
    std::optional<Error> expected;
  };
  std::string cjk128;
  for (int i = 0; i < 128; ++i) cjk128 += "\xE4\xB8\xAD";  // 384 bytes, 128 code points
  std::string emoji125;
  for (int i = 0; i < 125; ++i) emoji125 += "\xF0\x9F\x98\x80";
  std::string emoji126 = emoji125 + "\xF0\x9F\x98\x80";  // 504 bytes
  // Two limits apply, 500 bytes and 128 code points, and either can be the one that fails. 126
  // emoji are few enough code points but 504 bytes; 129 letters 'a' are few enough bytes but one
  // code point too many. The reserved name matches only as a whole, so "next_ids" passes.
  const Case cases[] = {
      {"person", std::nullopt},
      {emoji125, std::nullopt},  // 500 bytes
      {cjk128, std::nullopt},
      {"", Error::EmptyName},
      {std::string(501, 'a'), Error::NameTooLong},
      {emoji126, Error::NameTooLong},
      {std::string(129, 'a'), Error::NameTooLong},
      {cjk128 + "a", Error::NameTooLong},
      {"ab\xFF", Error::InvalidUtf8Name},
      {"next_id", Error::ReservedName},
      {std::string("\0\0\1", 3), Error::ReservedName},
      {std::string("\0x", 2), Error::ReservedName},
      {"next_ids", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = checkName(c.name);
    if (c.expected) {
      // Reports the length rather than the name, since several names are long or hold bytes that
      // do not print.
      ASSERT_FALSE(result) << c.name.size();
      EXPECT_EQ(result.error(), *c.expected) << c.name.size();
    } else {
      EXPECT_TRUE(result) << c.name.size();
    }
  }
}

}  // namespace
}  // namespace korvane::storage::layout_b
