/*
 * Builds and parses the byte strings of a graph's key-value layout: row keys, edge records, the
 * manifest, property values and index entries. One helper writes edge keys in both a forward and a
 * reverse arrangement and one parser splits them, so the two must change together. Property values
 * pass through serializeValue and deserializeValue, which need the same ValueForm, since the form
 * decides how eight-byte values read back. Index values use a separate encoding in which integers
 * and reals share one order. No state is kept between calls, and the key builders do not call
 * checkName or checkLabel themselves.
 */
#include "engine/storage/layout_a/layout_a_format.h"

#include <bit>
#include <cstring>

#include "base/byte_order.h"
#include "base/dassert.h"
#include "base/str_cat.h"
#include "base/utf8.h"

namespace korvane::storage::layout_a {

namespace {

// Kind bytes lead most stored values. Integers and ids are stored without one, so their first byte
// can coincide with one of these; the read order in deserializeValue settles which meaning wins.
constexpr std::uint8_t kTextKind = 0x01;
constexpr std::uint8_t kRealKind = 0x03;
constexpr std::uint8_t kBooleanKind = 0x04;
constexpr std::uint8_t kSymbolicKind = 0x1E;
constexpr std::uint64_t kSignBit = 0x8000000000000000ull;

// Gives 0 to 255 even where plain char is signed, so comparisons with kind bytes hold for bytes of
// 0x80 and above.
std::uint8_t byteAt(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// Layout: prefix, first id, label, a zero byte, second id, edge id. The 25 fixed bytes are three
// 8-byte ids plus the zero. Ids are big-endian so that bytewise key order follows numeric order.
std::string edgeRowKey(std::string_view prefix, std::uint64_t first, std::string_view label,
                       std::uint64_t second, std::uint64_t edgeId) {
  std::string key;
  key.reserve(prefix.size() + label.size() + 25);
  key += prefix;
  appendBe64(key, first);
  key += label;
  key.push_back('\0');
  appendBe64(key, second);
  appendBe64(key, edgeId);
  return key;
}

// Locates the label by counting from both ends instead of searching for the zero byte, so a zero
// inside a label does not cut it short. With a one-byte prefix and label "knows" the key has 31
// bytes: the label starts at 9, and the zero sits at 31 - 17 = 14.
std::optional<EdgeKeyParts> parseEdgeKey(std::string_view key, std::string_view prefix) {
  const std::size_t fixed = prefix.size() + 25;
  // The size test must come first: it keeps the index below from wrapping and the three id loads
  // inside the key.
  if (key.size() < fixed || !key.starts_with(prefix) || key[key.size() - 17] != '\0') {
    return std::nullopt;
  }
  EdgeKeyParts parts;
  const std::uint64_t first = loadBe64(key.data() + prefix.size());
  const std::uint64_t second = loadBe64(key.data() + key.size() - 16);
  parts.edgeId = loadBe64(key.data() + key.size() - 8);
  parts.label = key.substr(prefix.size() + 8, key.size() - fixed);
  // A reverse key holds the in-vertex first, so the ids are swapped back here and callers see the
  // same outId and inId for both arrangements.
  const bool forward = prefix == kEdgeRowPrefix;
  parts.outId = forward ? first : second;
  parts.inId = forward ? second : first;
  return parts;
}

std::string kindAndBytes(std::uint8_t kind, std::string_view bytes) {
  std::string out;
  out.reserve(1 + bytes.size());
  out.push_back(static_cast<char>(kind));
  out += bytes;
  return out;
}

std::string fixed8(std::uint64_t value) {
  std::string out;
  appendBe64(out, value);
  return out;
}

std::string kindAndFixed8(std::uint8_t kind, std::uint64_t value) {
  std::string out(1, static_cast<char>(kind));
  appendBe64(out, value);
  return out;
}

// A text read back from its stored bytes after the kind byte. A 7-byte text is
// stored behind the text marker (see serializeValue) and comes back without it.
PropertyValue textOf(std::string_view bytes) {
  if (bytes.size() == 4 + 7 && bytes.starts_with(kTextMarker)) {
    return PropertyValue::ofString(std::string(bytes.substr(4)));
  }
  return PropertyValue::ofString(std::string(bytes));
}

}  // namespace

std::string vertexRowKey(std::uint64_t id) {
  std::string key(kVertexRowPrefix);
  appendBe64(key, id);
  return key;
}

std::string vertexPropertyPrefix(std::uint64_t id) {
  std::string key(1, kVertexPropertyMark);
  appendBe64(key, id);
  return key;
}

std::string vertexPropertyKey(std::uint64_t id, std::string_view name) {
  std::string key = vertexPropertyPrefix(id);
  key += name;
  return key;
}

std::string edgePropertyPrefix(std::uint64_t edgeId) {
  std::string key(kEdgePropertyPrefix);
  appendBe64(key, edgeId);
  return key;
}

std::string edgePropertyKey(std::uint64_t edgeId, std::string_view name) {
  std::string key = edgePropertyPrefix(edgeId);
  key += name;
  return key;
}

std::string forwardEdgeKey(std::uint64_t outId, std::string_view label, std::uint64_t inId,
                           std::uint64_t edgeId) {
  return edgeRowKey(kEdgeRowPrefix, outId, label, inId, edgeId);
}

std::string reverseEdgeKey(std::uint64_t inId, std::string_view label, std::uint64_t outId,
                           std::uint64_t edgeId) {
  return edgeRowKey(kReverseEdgePrefix, inId, label, outId, edgeId);
}

// Scan prefix for the edges of one vertex, across all labels when none is given. The closing zero
// byte keeps a scan for "know" from also matching keys labelled "knows".
std::string adjacencyPrefix(Direction direction, std::uint64_t vertexId,
                            std::optional<std::string_view> label) {
  std::string key(direction == Direction::kOut ? kEdgeRowPrefix : kReverseEdgePrefix);
  appendBe64(key, vertexId);
  if (label) {
    key += *label;
    key.push_back('\0');
  }
  return key;
}

std::optional<EdgeKeyParts> parseForwardKey(std::string_view key) {
  // "ep" rows share the "e" prefix; a forward key's second byte is the first byte of
  // a vertex id, which is never 'p' for ids below 2^62.
  if (key.size() >= 2 && key[1] == 'p') return std::nullopt;
  return parseEdgeKey(key, kEdgeRowPrefix);
}

std::optional<EdgeKeyParts> parseReverseKey(std::string_view key) {
  return parseEdgeKey(key, kReverseEdgePrefix);
}

// Folds only ASCII letters, so "Knows" and "KNOWS" share the key "lknows" while bytes of
// multi-byte UTF-8 characters pass unchanged. The edge row keys keep the label's case as given.
std::string labelNameKey(std::string_view label) {
  std::string key;
  key.reserve(1 + label.size());
  key.push_back('l');
  for (char c : label) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return key;
}

// Begins with the same 'l' as the name rows, which is why checkLabel reserves certain labels.
std::string labelReverseKey(std::uint32_t labelId) {
  std::string key("li");
  appendBe32(key, labelId);
  return key;
}

std::string labelIndexKey(std::uint32_t labelId, std::uint64_t elementId) {
  std::string key;
  appendBe32(key, labelId);
  appendBe64(key, elementId);
  KORVANE_DASSERT(key.size() == kLabelIndexKeySize);
  return key;
}

std::string labelCounterKey(std::uint32_t labelId) {
  std::string key(kLabelCounterPrefix);
  appendBe32(key, labelId);
  return key;
}

// The first byte keeps vertex and edge properties of the same name apart. The explicit length in
// the append and the fixed leading bytes put the name at offset 3.
std::string indexedPropertyKey(ElementKind kind, std::string_view name) {
  std::string key;
  key.reserve(3 + name.size());
  key.push_back(kind == ElementKind::kEdge ? '\x01' : '\x00');
  key.append("\xFF\xFF", 2);
  key += name;
  return key;
}

// Starts with 0xFF, as incompleteIndexKey does, while indexedPropertyKey starts with 0 or 1, so
// neither can equal a key of that kind.
std::string indexFormatKey() { return std::string("\xFFindex_format"); }

std::string incompleteIndexKey(std::string_view name) {
  std::string key("\xFFincomplete:");
  key += name;
  return key;
}

// The length goes before the name so that the prefix for "ab" (I, 0, 2, a, b) does not match rows
// of an index named "abc" (I, 0, 3, a, b, c). Two bytes hold at most 65535, hence the limit
// checked before the narrowing cast.
Result<std::string> indexRowPrefix(std::string_view name) {
  if (name.size() >= 65536) return fail(Error::KeyTooLong);
  std::string key("I");
  appendBe16(key, static_cast<std::uint16_t>(name.size()));
  key += name;
  return key;
}

// Writes 25 bytes of mixed byte order: the edge id is big-endian, the weight and timestamp
// little-endian. parseEdgeRecord depends on exactly these offsets.
std::string encodeEdgeRecord(const EdgeRecordFields& fields) {
  std::string record;
  record.reserve(kEdgeRecordSize);
  appendBe64(record, fields.edgeId);
  appendLe64(record, std::bit_cast<std::uint64_t>(fields.weight));
  appendLe64(record, static_cast<std::uint64_t>(fields.timestamp));
  record.push_back(fields.hasProperties ? '\x01' : '\x00');
  return record;
}

// Accepts several record lengths, testing the longest first. Under 8 bytes there is no edge id and
// parsing fails; fields that a shorter record lacks keep the defaults of EdgeRecordFields. Bytes
// past the current size are ignored.
std::optional<EdgeRecordFields> parseEdgeRecord(std::string_view record) {
  if (record.size() < 8) return std::nullopt;
  EdgeRecordFields fields;
  fields.edgeId = loadBe64(record.data());
  if (record.size() >= kEdgeRecordSize) {
    fields.weight = std::bit_cast<double>(loadLe64(record.data() + 8));
    fields.timestamp = static_cast<std::int64_t>(loadLe64(record.data() + 16));
    fields.hasProperties = record[24] != 0;
  } else if (record.size() >= kOldEdgeRecordSize) {
    // The older, shorter record holds its weight big-endian, unlike the current one, so the two
    // branches cannot share a load.
    fields.weight = std::bit_cast<double>(loadBe64(record.data() + 8));
  }
  return fields;
}

// The weight is big-endian here, unlike in encodeEdgeRecord, so the two encodings are not
// interchangeable.
std::string edgeLabelRowValue(std::uint64_t outId, std::uint64_t inId, double weight) {
  std::string value;
  value.reserve(24);
  appendBe64(value, outId);
  appendBe64(value, inId);
  appendBe64(value, std::bit_cast<std::uint64_t>(weight));
  return value;
}

std::string encodeManifest(const Manifest& manifest) {
  std::string bytes;
  bytes.reserve(kManifestSize);
  appendLe32(bytes, manifest.schemaVersion);
  appendLe32(bytes, manifest.pageSize);
  appendLe16(bytes, manifest.lmdbMajor);
  appendLe16(bytes, manifest.lmdbMinor);
  appendLe16(bytes, manifest.lmdbPatch);
  return bytes;
}

// Reads 14 bytes at fixed offsets without checking the length, so the caller must pass at least
// that many. The offsets mirror the order in encodeManifest.
Manifest decodeManifest(std::string_view bytes) {
  Manifest manifest;
  manifest.schemaVersion = loadLe32(bytes.data());
  manifest.pageSize = loadLe32(bytes.data() + 4);
  manifest.lmdbMajor = loadLe16(bytes.data() + 8);
  manifest.lmdbMinor = loadLe16(bytes.data() + 10);
  manifest.lmdbPatch = loadLe16(bytes.data() + 12);
  return manifest;
}

// Limits both bytes and code points. The byte limit is tested first, so an overlong name is
// refused before its UTF-8 is decoded.
Result<void> checkName(std::string_view name) {
  if (name.size() > kMaxNameBytes) return fail(Error::NameTooLong);
  auto codePoints = utf8CodePointCount(name);
  if (!codePoints) return fail(Error::InvalidUtf8Name);
  if (*codePoints > kMaxNameCodePoints) return fail(Error::NameTooLong);
  return {};
}

Result<void> checkLabel(std::string_view label) {
  KORVANE_TRY_VOID(checkName(label));
  // "l" + "i" 00 x y z is the key of the reverse row of label id 00xyz.
  if (label.size() == 5 && (label[0] == 'i' || label[0] == 'I') && label[1] == '\0') {
    return fail(Error::ReservedName);
  }
  return {};
}

// Null becomes zero bytes, while an empty text is the lone text kind byte, so the two stay
// distinct. Ids are written like integers and therefore read back as integers. Values that would
// read back as something else are refused with ValueNotStorable.
Result<std::string> serializeValue(const PropertyValue& value, ValueForm form) {
  // Under the first-match rules an 8-byte value beginning with a text's or a symbolic
  // value's kind byte reads back as one, and a lone symbolic kind byte as a boolean.
  auto eightBytes = [&](std::uint64_t bits) -> Result<std::string> {
    // The top byte is the first one written. In the legacy form 2^56 would be stored as 01
    // followed by seven zeros and read back as a 7-byte text, so it is refused; the length-first
    // form stores it.
    const auto top = static_cast<std::uint8_t>(bits >> 56);
    if (form == ValueForm::kLegacy && (top == kTextKind || top == kSymbolicKind)) {
      return fail(Error::ValueNotStorable);
    }
    return fixed8(bits);
  };
  switch (value.kind()) {
    case PropertyKind::kNull: return std::string();
    case PropertyKind::kString:
      // Where every 8-byte value is an integer, a text never takes 8 bytes: a 7-byte
      // one goes behind the text marker, which readers strip.
      if (form == ValueForm::kLengthFirst && value.bytes().size() == 7) {
        std::string marked(kTextMarker);
        marked += value.bytes();
        return kindAndBytes(kTextKind, marked);
      }
      return kindAndBytes(kTextKind, value.bytes());
    case PropertyKind::kInteger:
    case PropertyKind::kLong: return eightBytes(static_cast<std::uint64_t>(value.asInt()));
    case PropertyKind::kFloat:
    case PropertyKind::kDouble:
      return kindAndFixed8(kRealKind, std::bit_cast<std::uint64_t>(value.asDouble()));
    case PropertyKind::kBoolean:
      return std::string{static_cast<char>(kBooleanKind), value.asBool() ? '\x01' : '\x00'};
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: return eightBytes(value.asId());
    case PropertyKind::kSymbolic:
      if (value.bytes().empty()) return fail(Error::ValueNotStorable);
      // Kind byte plus seven bytes makes eight, which the length-first form reads as an integer.
      // Symbolic values have no marker to lengthen them as texts do, so this length is refused.
      if (form == ValueForm::kLengthFirst && value.bytes().size() == 7) {
        return fail(Error::ValueNotStorable);
      }
      return kindAndBytes(kSymbolicKind, value.bytes());
  }
  return fail(Error::Unsupported);
}

// The order of the tests is part of the format. An 8-byte value starting with 01 is an integer in
// the length-first form but a 7-byte text in the legacy one, because there the kind bytes are
// tested before the plain length.
PropertyValue deserializeValue(std::string_view bytes, ValueForm form) {
  const std::size_t n = bytes.size();
  if (n == 0) return PropertyValue::ofNull();
  const std::uint8_t b0 = byteAt(bytes, 0);
  // Length and kind byte together first: these shapes are unambiguous.
  if (form == ValueForm::kLengthFirst && n == 8) {
    return PropertyValue::ofInteger(static_cast<std::int64_t>(loadBe64(bytes.data())));
  }
  if (n == 9 && b0 == kRealKind) {
    return PropertyValue::ofFloat(std::bit_cast<double>(loadBe64(bytes.data() + 1)));
  }
  if (n == 2 && b0 == kBooleanKind && byteAt(bytes, 1) <= 1) {
    return PropertyValue::ofBoolean(byteAt(bytes, 1) == 1);
  }
  if (b0 == kTextKind) return textOf(bytes.substr(1));
  if (b0 == kSymbolicKind && n > 1) return PropertyValue::ofSymbolic(std::string(bytes.substr(1)));
  // Reached only by a single byte other than the text kind, which was already taken as an empty
  // text. So 00 gives false, and a lone symbolic kind byte gives true.
  if (n == 1) return PropertyValue::ofBoolean(b0 != 0);
  if (n == 8) return PropertyValue::ofInteger(static_cast<std::int64_t>(loadBe64(bytes.data())));
  // Texts written without a kind byte read back whole.
  return PropertyValue::ofString(std::string(bytes));
}

// The stored value's kind selects the test that the other value must pass. Reals compare with ==,
// so NaN matches nothing, itself included, and 0.0 equals -0.0.
bool propertyValueEquals(const PropertyValue& stored, const PropertyValue& value) {
  switch (stored.kind()) {
    case PropertyKind::kNull: return value.isNull();
    case PropertyKind::kString: return value.isText() && value.bytes() == stored.bytes();
    case PropertyKind::kInteger:
    case PropertyKind::kLong: return value.isIntegral() && value.asInt() == stored.asInt();
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: return value.isReal() && value.asDouble() == stored.asDouble();
    case PropertyKind::kBoolean:
      return value.kind() == PropertyKind::kBoolean && value.asBool() == stored.asBool();
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: return value.isId() && value.asId() == stored.asId();
    case PropertyKind::kSymbolic:
      return value.kind() == PropertyKind::kSymbolic && value.bytes() == stored.bytes();
  }
  return false;
}

// Strips the marker from a text of any length, whereas textOf does so only when exactly seven
// bytes follow it.
std::string_view withoutTextMarker(std::string_view text) {
  if (text.size() > 3 && text.starts_with(kTextMarker)) text.remove_prefix(4);
  return text;
}

// Maps doubles to integers whose unsigned order is numeric order. Setting the sign bit lifts
// positives above negatives; inverting negatives makes larger magnitudes sort lower. So -1.0 gives
// 0x400FFFFFFFFFFFFF, zero 0x8000000000000000 and 1.0 0xBFF0000000000000. Both zeros are merged
// first so that they share one key.
std::uint64_t sortableDoubleBits(double value) {
  std::uint64_t bits = value == 0 ? 0 : std::bit_cast<std::uint64_t>(value);
  return (bits & kSignBit) ? ~bits : bits | kSignBit;
}

// Integers are converted to double, so 3 and 3.0 get the same bytes and sort together. Beyond 2^53
// neighbouring integers can round to one key, so equal index bytes do not prove equal values.
// Texts carry no marker here, whatever their length.
std::string encodeIndexValue(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::kNull: return std::string();
    case PropertyKind::kString: return kindAndBytes(kTextKind, value.bytes());
    case PropertyKind::kInteger:
    case PropertyKind::kLong:
      return kindAndFixed8(kNumberIndexKind,
                           sortableDoubleBits(static_cast<double>(value.asInt())));
    case PropertyKind::kFloat:
    case PropertyKind::kDouble:
      return kindAndFixed8(kNumberIndexKind, sortableDoubleBits(value.asDouble()));
    case PropertyKind::kBoolean:
      return std::string{static_cast<char>(kBooleanKind), value.asBool() ? '\x01' : '\x00'};
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: return fixed8(value.asId());
    case PropertyKind::kSymbolic: return kindAndBytes(kSymbolicKind, value.bytes());
  }
  return std::string();
}

// Must agree with the first byte that encodeIndexValue writes. Nulls and ids give nullopt because
// their index encoding has no kind byte.
std::optional<std::uint8_t> indexKindByte(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::kString: return kTextKind;
    case PropertyKind::kInteger:
    case PropertyKind::kLong:
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: return kNumberIndexKind;
    case PropertyKind::kBoolean: return kBooleanKind;
    case PropertyKind::kSymbolic: return kSymbolicKind;
    default: return std::nullopt;
  }
}

// Prints bytes as decimal numbers, so "ab" becomes { 97, 98 } and unprintable content stays
// readable.
std::string describeBytes(std::string_view bytes) {
  std::string out = "{ ";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(byteAt(bytes, i));
  }
  out += " }";
  return out;
}

std::string describeValue(const PropertyValue& value) {
  std::string payload;
  switch (value.kind()) {
    case PropertyKind::kNull: payload = "void"; break;
    case PropertyKind::kString:
    case PropertyKind::kSymbolic: payload = describeBytes(value.bytes()); break;
    case PropertyKind::kInteger:
    case PropertyKind::kLong: payload = std::to_string(value.asInt()); break;
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: payload = strCat(value.asDouble()); break;
    case PropertyKind::kBoolean: payload = value.asBool() ? "true" : "false"; break;
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: payload = std::to_string(value.asId()); break;
  }
  return strCat(".{ .", propertyKindName(value.kind()), " = ", payload, " }");
}

}  // namespace korvane::storage::layout_a
