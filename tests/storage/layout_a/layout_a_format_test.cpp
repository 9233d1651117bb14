// Layout A byte formats: keys, the edge record, the manifest, stored values and the
// index form.

#include "engine/storage/layout_a/layout_a_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "storage/lmdb_fixture.h"

namespace korvane::storage::layout_a {
namespace {

using storage::testing::hexBytes;

// Checks the byte forms on their own, with no database opened: encoders are compared with literal
// hex, and parsers are given back what the encoders made or bytes spelled by hand. Stored values
// come in two forms, chosen by `ValueForm`, and the same bytes can mean different things in each,
// so a value must be read in the form it was written in. The index has a further encoding, in
// which integers and doubles share one order. The tests share no state and can run in any order.
TEST(LayoutAFormat, KeysByteForByte) {
  EXPECT_EQ(vertexRowKey(1), hexBytes("76 62 00 00 00 00 00 00 00 01"));
  // No separator stands between id and name: the id is fixed at eight bytes, so the name starts at
  // the tenth byte.
  EXPECT_EQ(vertexPropertyKey(2, "ab"), hexBytes("76 00 00 00 00 00 00 00 02 61 62"));
  EXPECT_EQ(edgePropertyKey(3, "w"), hexBytes("65 70 00 00 00 00 00 00 00 03 77"));
  // The label has no fixed width, so a zero byte closes it before the two ids.
  EXPECT_EQ(forwardEdgeKey(1, "k", 2, 3),
            hexBytes("65 00 00 00 00 00 00 00 01 6b 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 "
                     "00 03"));
  // One byte longer than the forward key, 2 + 8 + 1 + 1 + 8 + 8, because its prefix is "re"
  // instead of "e".
  EXPECT_EQ(reverseEdgeKey(2, "k", 1, 3).size(), 28u);
  // Only ASCII letters are folded to lower case; the "Ä" keeps its bytes.
  EXPECT_EQ(labelNameKey("PeRsOn_Ä"), "lperson_Ä");
  EXPECT_EQ(labelReverseKey(1), hexBytes("6c 69 00 00 00 01"));
  EXPECT_EQ(labelIndexKey(1, 2), hexBytes("00 00 00 01 00 00 00 00 00 00 00 02"));
  EXPECT_EQ(labelCounterKey(3), std::string("_meta:lc:") + hexBytes("00 00 00 03"));
  EXPECT_EQ(indexedPropertyKey(ElementKind::kEdge, "w"), hexBytes("01 ff ff 77"));
  EXPECT_EQ(indexFormatKey().size(), 13u);
  EXPECT_EQ(indexRowPrefix("ab").value(), hexBytes("49 00 02 61 62"));
  // The length field has two bytes, so 65535 is the longest name it can express and 65536 would
  // wrap to zero.
  EXPECT_EQ(indexRowPrefix(std::string(65536, 'x')).error(), Error::KeyTooLong);
}

TEST(LayoutAFormat, EdgeKeysComeApartAgain) {
  // The ids have fixed widths, so the label is whatever lies between them. The empty label and a
  // 255-byte one try that at both extremes.
  for (std::string label : {std::string(), std::string("knows"), std::string(255, 'x')}) {
    const std::string forwardKey = forwardEdgeKey(7, label, 9, 11);
    // The reverse key takes the in-vertex first, yet its parser must still report 7 as the
    // out-vertex and 9 as the in-vertex.
    const std::string reverseKey = reverseEdgeKey(9, label, 7, 11);
    auto forward = parseForwardKey(forwardKey);
    ASSERT_TRUE(forward) << label.size();
    EXPECT_EQ(forward->outId, 7u);
    EXPECT_EQ(forward->inId, 9u);
    EXPECT_EQ(forward->edgeId, 11u);
    EXPECT_EQ(forward->label, label);
    auto reverse = parseReverseKey(reverseKey);
    ASSERT_TRUE(reverse);
    EXPECT_EQ(reverse->outId, 7u);
    EXPECT_EQ(reverse->inId, 9u);
    EXPECT_EQ(reverse->label, label);
  }
  // Table names live in the main table beside the edge rows, and this one starts with "e" too. Its
  // 11 bytes are fewer than the 26 a forward key needs with an empty label.
  EXPECT_FALSE(parseForwardKey("edge_labels"));
  const std::string propertyKey = edgePropertyKey(1, std::string(30, 'n'));
  // At 40 bytes this key is long enough and also starts with "e", so neither test rules it out.
  // The byte where the label's closing zero would stand is an "n".
  EXPECT_FALSE(parseForwardKey(propertyKey));
  // Whole-label prefixes: "knows" never covers "knowsAbout".
  EXPECT_FALSE(forwardEdgeKey(1, "knowsAbout", 2, 3)
                   .starts_with(adjacencyPrefix(Direction::kOut, 1, std::string_view("knows"))));
  EXPECT_TRUE(forwardEdgeKey(1, "knows", 2, 3)
                  .starts_with(adjacencyPrefix(Direction::kOut, 1, std::string_view("knows"))));
}

TEST(LayoutAFormat, EdgeRecordsOfBothForms) {
  const std::string current = encodeEdgeRecord({5, 2.5, -7, true});
  // Id, weight and timestamp take eight bytes each and the flag one: 3 * 8 + 1 = 25.
  ASSERT_EQ(current.size(), 25u);
  auto fields = parseEdgeRecord(current);
  EXPECT_EQ(fields->edgeId, 5u);
  EXPECT_EQ(fields->weight, 2.5);
  EXPECT_EQ(fields->timestamp, -7);
  EXPECT_TRUE(fields->hasProperties);
  // The old form: id, then the weight as a big-endian double.
  auto old = parseEdgeRecord(hexBytes("00 00 00 00 00 00 00 05 40 04 00 00 00 00 00 00"));
  // 40 04 followed by zeros is 2.5 read big-endian; the current form stores the weight
  // little-endian, so the record's length has to decide how it is read. The fields absent from the
  // 16 bytes come back as zero and false.
  EXPECT_EQ(old->weight, 2.5);
  EXPECT_EQ(old->timestamp, 0);
  EXPECT_FALSE(old->hasProperties);
  // A record of only the id is accepted as well, with weight zero, but anything shorter than an id
  // is refused.
  EXPECT_EQ(parseEdgeRecord(hexBytes("00 00 00 00 00 00 00 05"))->weight, 0.0);
  EXPECT_FALSE(parseEdgeRecord("short"));
}

TEST(LayoutAFormat, ManifestLayout) {
  const std::string bytes = encodeManifest({1, 4096, 0, 9, 24});
  // 4096 is 0x1000, hence 00 10 00 00, and patch 24 is 18 00; the whole takes 14 bytes.
  EXPECT_EQ(bytes, hexBytes("01 00 00 00 00 10 00 00 00 00 09 00 18 00"));
  const Manifest back = decodeManifest(bytes);
  EXPECT_EQ(back.pageSize, 4096u);
  EXPECT_EQ(back.lmdbPatch, 24);
}

TEST(LayoutAFormat, NamesAndLabels) {
  EXPECT_TRUE(checkName(""));
  std::string widest;  // 500 bytes, 128 code points
  // 124 * 4 = 496 bytes, and the four ASCII letters bring the name to both limits at once, 500
  // bytes and 128 code points.
  for (int i = 0; i < 124; ++i) widest += "\xF0\x9F\x98\x80";
  widest += "abcd";
  EXPECT_TRUE(checkName(widest));
  EXPECT_EQ(checkName(std::string(501, 'a')).error(), Error::NameTooLong);
  std::string cp128;
  for (int i = 0; i < 128; ++i) cp128 += "é";
  // 129 code points in only 258 bytes, so the code point limit alone refuses it.
  EXPECT_EQ(checkName(cp128 + "é").error(), Error::NameTooLong);
  // The byte FF cannot occur in valid UTF-8.
  EXPECT_EQ(checkName("\xff").error(), Error::InvalidUtf8Name);
  // The name row of such a label would be the reverse row of another label.
  EXPECT_EQ(checkLabel(std::string("i\0abc", 5)).error(), Error::ReservedName);
  // Folding to lower case turns "I" into "i", so the check has to cover the capital as well.
  EXPECT_EQ(checkLabel(std::string("I\0abc", 5)).error(), Error::ReservedName);
  // Also an "i" with four bytes after it, but no zero byte follows the "i", and such ordinary
  // words must stay usable.
  EXPECT_TRUE(checkLabel("index"));
  EXPECT_TRUE(checkLabel(std::string("\x01\0\0\0marked", 10)));
}

// Writes and reads in the same form. The value must be storable in that form, because the result
// is unwrapped without a check.
PropertyValue roundTrip(const PropertyValue& value, ValueForm form) {
  return deserializeValue(serializeValue(value, form).value(), form);
}

TEST(LayoutAValues, RoundTripsAsTheReadersSeeThem) {
  for (ValueForm form : {ValueForm::kLengthFirst, ValueForm::kLegacy}) {
    // The stored bytes keep no trace of the narrower kind, so a long or a vertex id is compared
    // with an integer.
    EXPECT_EQ(roundTrip(PropertyValue::ofLong(5), form), PropertyValue::ofInteger(5));
    EXPECT_EQ(roundTrip(PropertyValue::ofDouble(1.5), form), PropertyValue::ofFloat(1.5));
    EXPECT_EQ(roundTrip(PropertyValue::ofString(""), form), PropertyValue::ofString(""));
    EXPECT_EQ(roundTrip(PropertyValue::ofNull(), form), PropertyValue::ofNull());
    EXPECT_EQ(roundTrip(PropertyValue::ofBoolean(true), form), PropertyValue::ofBoolean(true));
    EXPECT_EQ(roundTrip(PropertyValue::ofBoolean(false), form), PropertyValue::ofBoolean(false));
    EXPECT_EQ(roundTrip(PropertyValue::ofVertexId(9), form), PropertyValue::ofInteger(9));
    EXPECT_EQ(roundTrip(PropertyValue::ofSymbolic("xyz"), form), PropertyValue::ofSymbolic("xyz"));
    // Texts of every length near the integer width come back as texts.
    for (std::size_t n = 0; n < 12; ++n) {
      // In the legacy form the kind byte makes the 7-letter text 8 bytes long, exactly an
      // integer's width, so that length is the risky one.
      const std::string text(n, 'c');
      EXPECT_EQ(roundTrip(PropertyValue::ofString(text), form), PropertyValue::ofString(text)) << n;
    }
    EXPECT_EQ(serializeValue(PropertyValue::ofSymbolic(""), form).error(), Error::ValueNotStorable);
  }
  // The format's own bytes.
  const ValueForm format = ValueForm::kLegacy;
  // Integers carry no kind byte; the eight bytes are plain two's complement, big-endian.
  EXPECT_EQ(serializeValue(PropertyValue::ofLong(-1), format).value(),
            hexBytes("ff ff ff ff ff ff ff ff"));
  EXPECT_EQ(serializeValue(PropertyValue::ofDouble(1.0), format).value(),
            hexBytes("03 3f f0 00 00 00 00 00 00"));
  EXPECT_EQ(serializeValue(PropertyValue::ofString("hi"), format).value(), hexBytes("01 68 69"));
  EXPECT_EQ(serializeValue(PropertyValue::ofString("Charlie"), format).value(),
            hexBytes("01 43 68 61 72 6c 69 65"));
  EXPECT_EQ(serializeValue(PropertyValue::ofSymbolic("1234567"), format).value(),
            hexBytes("1e 31 32 33 34 35 36 37"));
  EXPECT_EQ(roundTrip(PropertyValue::ofSymbolic("1234567"), format),
            PropertyValue::ofSymbolic("1234567"));
  // Databases an earlier build marked length-first never hold 8-byte texts.
  EXPECT_EQ(
      serializeValue(PropertyValue::ofString("seven!!"), ValueForm::kLengthFirst).value().size(),
      12u);
  // The kind byte plus seven bytes would make eight, which this form reads as an integer, so the
  // write is refused.
  EXPECT_EQ(serializeValue(PropertyValue::ofSymbolic("1234567"), ValueForm::kLengthFirst).error(),
            Error::ValueNotStorable);
}

// Integers whose first stored byte is a text's (01) or a symbolic value's (1E) kind
// byte would read back as one in the format: they are refused there, and read back
// as integers where every 8-byte value is one.
TEST(LayoutAValues, IntegersThatWouldReadBackAsAnotherKind) {
  // The first two values are the ends of the range whose top byte is 01, from 01 00... to 01
  // FF..., and the third lies inside it. The last two are the ends of the range for 1E.
  const std::int64_t refused[] = {std::int64_t{1} << 56, (std::int64_t{1} << 57) - 1,
                                  (std::int64_t{1} << 56) + 12345, std::int64_t{0x1E} << 56,
                                  (std::int64_t{0x1F} << 56) - 1};
  for (std::int64_t v : refused) {
    EXPECT_EQ(serializeValue(PropertyValue::ofLong(v), ValueForm::kLegacy).error(),
              Error::ValueNotStorable)
        << std::hex << v;
    EXPECT_EQ(roundTrip(PropertyValue::ofLong(v), ValueForm::kLengthFirst),
              PropertyValue::ofInteger(v))
        << std::hex << v;
  }
  // Ids are stored as the same eight bytes, so the refusal applies to them too.
  EXPECT_EQ(
      serializeValue(PropertyValue::ofVertexId(std::uint64_t{1} << 56), ValueForm::kLegacy).error(),
      Error::ValueNotStorable);
  // These sit just outside the refused ranges, with top bytes 00, 02, 1D and 1F. 03 and 04 are
  // kind bytes as well, but a stored double has nine bytes and a boolean two, so eight bytes
  // cannot be mistaken for either.
  const std::int64_t kept[] = {(std::int64_t{1} << 56) - 1,
                               std::int64_t{1} << 57,
                               std::int64_t{0x03} << 56,
                               std::int64_t{0x04} << 56,
                               std::int64_t{0x1D} << 56,
                               std::int64_t{0x1F} << 56,
                               std::numeric_limits<std::int64_t>::min(),
                               -1};
  for (std::int64_t v : kept) {
    EXPECT_EQ(roundTrip(PropertyValue::ofLong(v), ValueForm::kLegacy), PropertyValue::ofInteger(v))
        << std::hex << v;
  }
  const std::string text = hexBytes("01 43 68 61 72 6c 69 65");  // "Charlie"
  EXPECT_EQ(deserializeValue(text, ValueForm::kLegacy), PropertyValue::ofString("Charlie"));
  EXPECT_EQ(deserializeValue(text, ValueForm::kLengthFirst),
            PropertyValue::ofInteger(0x01436861726c6965));
}

TEST(LayoutAValues, FirstMatchRulesForOddBytes) {
  const ValueForm legacy = ValueForm::kLegacy;
  // 04 opens a boolean only when 00 or 01 follows. With 07 the rule does not apply, and the bytes
  // are kept whole as text, the 04 included.
  EXPECT_EQ(deserializeValue(hexBytes("04 07"), legacy),
            PropertyValue::ofString(hexBytes("04 07")));
  EXPECT_EQ(deserializeValue(hexBytes("00"), legacy), PropertyValue::ofBoolean(false));
  // A lone byte reads as a boolean, true when not zero. The lone 01 further down is the exception:
  // the text rule comes first and gives an empty text.
  EXPECT_EQ(deserializeValue(hexBytes("05"), legacy), PropertyValue::ofBoolean(true));
  EXPECT_EQ(deserializeValue("plain text", legacy), PropertyValue::ofString("plain text"));
  EXPECT_EQ(deserializeValue(hexBytes("01"), legacy), PropertyValue::ofString(""));
}

TEST(LayoutAValues, StoredEqualityKeepsIntegersAndDoublesApart) {
  EXPECT_TRUE(propertyValueEquals(PropertyValue::ofInteger(5), PropertyValue::ofLong(5)));
  EXPECT_FALSE(propertyValueEquals(PropertyValue::ofInteger(5), PropertyValue::ofDouble(5)));
  EXPECT_TRUE(propertyValueEquals(PropertyValue::ofFloat(0.0), PropertyValue::ofDouble(-0.0)));
  EXPECT_FALSE(propertyValueEquals(PropertyValue::ofFloat(NAN), PropertyValue::ofDouble(NAN)));
  EXPECT_TRUE(propertyValueEquals(PropertyValue::ofVertexId(3), PropertyValue::ofEdgeId(3)));
  EXPECT_FALSE(propertyValueEquals(PropertyValue::ofString("a"), PropertyValue::ofSymbolic("a")));
  EXPECT_EQ(withoutTextMarker(std::string(kTextMarker) + "x"), "x");
  EXPECT_EQ(withoutTextMarker(std::string(kTextMarker)), "");
  // Only a complete marker is removed; a text that merely begins like one is left as it is.
  EXPECT_EQ(withoutTextMarker(std::string(kTextMarker.substr(0, 3))), kTextMarker.substr(0, 3));
}

TEST(LayoutAValues, IndexFormSortsNumbersTogether) {
  // One kind byte and eight bytes of number. Integers and doubles must give identical bytes, so
  // that a search for 5.0 also finds a stored 5.
  const std::string five = encodeIndexValue(PropertyValue::ofInteger(5));
  EXPECT_EQ(five.size(), 9u);
  EXPECT_EQ(encodeIndexValue(PropertyValue::ofLong(5)), five);
  EXPECT_EQ(encodeIndexValue(PropertyValue::ofDouble(5.0)), five);
  // The two zeros differ in their sign bit but compare equal, so they have to be folded before
  // encoding.
  EXPECT_EQ(encodeIndexValue(PropertyValue::ofDouble(-0.0)),
            encodeIndexValue(PropertyValue::ofDouble(0.0)));
  const double ordered[] = {-1e300, -1.0, -0.5, 0.0, 1.5, 2.0, 1e300};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    // Strings compare as unsigned bytes, like LMDB's default key order. Raw double bits would fail
    // here: the sign bit would put negatives after positives, and in reverse order.
    EXPECT_LT(encodeIndexValue(PropertyValue::ofDouble(ordered[i])),
              encodeIndexValue(PropertyValue::ofDouble(ordered[i + 1])))
        << ordered[i];
  }
  EXPECT_EQ(encodeIndexValue(PropertyValue::ofString("ab")), hexBytes("01 61 62"));
  EXPECT_EQ(indexKindByte(PropertyValue::ofLong(1)), std::optional<std::uint8_t>(0x02));
  // Null has no kind byte in the index, so callers must handle the empty optional.
  EXPECT_EQ(indexKindByte(PropertyValue::ofNull()), std::nullopt);
  // Text is printed as the decimal numbers of its bytes: "h" is 104 and "i" is 105.
  EXPECT_EQ(describeValue(PropertyValue::ofString("hi")), ".{ .string = { 104, 105 } }");
  EXPECT_EQ(describeValue(PropertyValue::ofNull()), ".{ .null_val = void }");
}

}  // namespace
}  // namespace korvane::storage::layout_a
