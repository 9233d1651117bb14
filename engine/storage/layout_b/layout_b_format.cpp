/*
 * Turns ids, names, links and property values into the byte strings that serve as table keys and
 * values, and reads several of them back. Order is the main rule: integers in keys are big-endian,
 * and signed numbers and doubles are first remapped so that plain byte comparison gives numeric
 * order. Property values have two encodings, a storage form that decodeSortableValue can read and
 * an index form that merges all numbers and may cut long texts. The functions share no state; only
 * StorageForm holds a buffer, which its returned views point into. Changing an offset or kind byte
 * here changes the stored format, so writers and readers must change together.
 */
#include "engine/storage/layout_b/layout_b_format.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/dassert.h"
#include "base/utf8.h"

namespace korvane::storage::layout_b {

namespace {

// Flipping this bit moves negative integers below the others in unsigned order: -1 becomes
// 0x7FFFFFFFFFFFFFFF, 0 becomes 0x8000000000000000.
constexpr std::uint64_t kSignBit = 0x8000000000000000ull;

// Keeps the low six of the eight big-endian bytes; the top 16 bits are dropped without a check, so
// the value must already be a bare counter.
void appendBe48(std::string& out, std::uint64_t value) {
  char bytes[8];
  storeBe<std::uint64_t>(bytes, value);
  out.append(bytes + 2, 6);
}

// The kind byte and as much of `bytes` as fits after it; `out` is not empty.
std::size_t kindAndBytes(std::uint8_t kind, std::string_view bytes, std::span<std::uint8_t> out) {
  out[0] = kind;
  // Cuts by bytes, so a text that does not fit may end in the middle of a UTF-8 character.
  std::size_t n = std::min(bytes.size(), out.size() - 1);
  std::memcpy(out.data() + 1, bytes.data(), n);
  return 1 + n;
}

// The fixed-width forms (kind byte and eight payload bytes).
void fixedForm(std::uint8_t kind, std::uint64_t payload, std::uint8_t (&form)[9]) {
  form[0] = kind;
  storeBe<std::uint64_t>(form + 1, payload);
}

}  // namespace

std::uint64_t loadCounter48(const char* bytes) {
  // The two leading bytes stay zero, widening the six stored ones to a big-endian 64-bit number.
  std::uint8_t counter[8] = {0, 0};
  std::memcpy(counter + 2, bytes, 6);
  return loadBe64(counter);
}

// The label id arrives as 32 bits, so a value too large for 16 is caught instead of wrapping into
// a valid one. Label 3 with counter 7 gives 0x0003000000000007.
Result<std::uint64_t> composeId(std::uint32_t labelId, std::uint64_t counter) {
  if (labelId == 0) return fail(Error::LabelIdZero);
  if (labelId > kMaxLabelId) return fail(Error::LabelIdOverflow);
  if (counter == 0) return fail(Error::CounterZero);
  if (counter > kMaxCounter) return fail(Error::CounterOverflow);
  return (static_cast<std::uint64_t>(labelId) << 48) | counter;
}

bool isReservedDictionaryName(std::string_view name) {
  return name == kNextIdKey || (!name.empty() && name.front() == '\0');
}

Result<void> checkName(std::string_view name) {
  if (name.empty()) return fail(Error::EmptyName);
  // The cheap byte limit comes first and bounds the UTF-8 scan. Both limits matter: 129 ASCII
  // letters pass this one but fail the code point limit.
  if (name.size() > kMaxNameBytes) return fail(Error::NameTooLong);
  auto codePoints = utf8CodePointCount(name);
  if (!codePoints) return fail(Error::InvalidUtf8Name);
  if (*codePoints > kMaxNameCodePoints) return fail(Error::NameTooLong);
  if (isReservedDictionaryName(name)) return fail(Error::ReservedName);
  return {};
}

std::string u64Key(std::uint64_t id) {
  std::string key;
  appendBe64(key, id);
  return key;
}

std::string propertyRowKey(std::uint64_t id, std::uint16_t propertyId) {
  std::string key;
  key.reserve(10);
  appendBe64(key, id);
  appendBe16(key, propertyId);
  return key;
}

// Id 3 becomes 00 00 03. The leading zero byte keeps these rows apart from names, which checkName
// does not let begin with one.
std::string dictReverseKey(std::uint16_t id) {
  std::string key(1, '\0');
  appendBe16(key, id);
  return key;
}

std::string edgeRowValue(std::uint64_t outVertexId, std::uint64_t inVertexId) {
  std::string value;
  value.reserve(16);
  appendBe64(value, outVertexId);
  appendBe64(value, inVertexId);
  return value;
}

// Splits the edge id around the other vertex: 8 + 1 + 2 + 8 + 6 = 25 bytes. With the label ahead
// of the other vertex, a prefix of vertex, direction and label selects one label's links.
std::string linkRow(std::uint64_t vertexId, std::uint8_t direction, std::uint64_t otherVertexId,
                    std::uint64_t edgeId) {
  std::string row;
  row.reserve(kLinkRowSize);
  appendBe64(row, vertexId);
  row.push_back(static_cast<char>(direction));
  appendBe16(row, labelIdOf(edgeId));
  appendBe64(row, otherVertexId);
  appendBe48(row, counterOf(edgeId));
  return row;
}

std::string_view linkRowValue(std::uint64_t weightBits, char (&buffer)[8]) {
  // Masks off the sign bit, so both zeros give an empty value. Any other result points into the
  // caller's buffer and lasts only as long as its contents.
  if ((weightBits & ~(std::uint64_t{1} << 63)) == 0) return {};
  storeLe<std::uint64_t>(buffer, weightBits);
  return {buffer, sizeof buffer};
}

// Checks the length only; direction, label id and counter are returned as found, so a caller that
// needs them in range must test them.
std::optional<LinkRow> parseLinkRow(std::string_view row) {
  if (row.size() != kLinkRowSize) return std::nullopt;
  const char* p = row.data();
  LinkRow link;
  link.vertexId = loadBe64(p);
  link.direction = static_cast<std::uint8_t>(p[8]);
  link.edgeLabelId = loadBe16(p + 9);
  link.otherVertexId = loadBe64(p + 11);
  link.edgeId = (static_cast<std::uint64_t>(link.edgeLabelId) << 48) | loadCounter48(p + 19);
  return link;
}

std::uint64_t sortableDoubleBits(double value) {
  std::uint64_t bits = doubleBits(value);
  // Negative doubles grow in magnitude as their bits grow, so inverting reverses them: -2.0 gives
  // 0x3FFFFFFFFFFFFFFF, below 0x400FFFFFFFFFFFFF for -1.0, and 1.0 gives 0xBFF0000000000000, above
  // both.
  return (bits & kSignBit) ? ~bits : bits ^ kSignBit;
}

double doubleFromSortableBits(std::uint64_t bits) {
  return doubleFromBits((bits & kSignBit) ? bits ^ kSignBit : ~bits);
}

Result<std::size_t> encodeSortableValue(const PropertyValue& value, std::span<std::uint8_t> out) {
  if (out.empty()) return fail(Error::BufferTooSmall);
  auto fixed = [&](std::uint8_t kind, std::uint64_t payload) -> Result<std::size_t> {
    if (out.size() < 9) return fail(Error::BufferTooSmall);
    out[0] = kind;
    storeBe<std::uint64_t>(out.data() + 1, payload);
    return std::size_t{9};
  };
  switch (value.kind()) {
    case PropertyKind::kNull: out[0] = kFormNull; return std::size_t{1};
    case PropertyKind::kBoolean:
      out[0] = value.asBool() ? kFormTrue : kFormFalse;
      return std::size_t{1};
    case PropertyKind::kInteger:
    case PropertyKind::kLong:
      // Integers and reals keep separate kinds here, so 2 and 2.0 differ and every integer sorts
      // before every real.
      return fixed(kFormInteger, static_cast<std::uint64_t>(value.asInt()) ^ kSignBit);
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: return fixed(kFormReal, sortableDoubleBits(value.asDouble()));
    case PropertyKind::kString: return kindAndBytes(kFormText, value.bytes(), out);
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: return fixed(kFormId, value.asId());
    case PropertyKind::kSymbolic: return kindAndBytes(kFormSymbolic, value.bytes(), out);
  }
  return fail(Error::Unexpected);
}

std::string sortableValue(const PropertyValue& value) {
  // Nine bytes hold the longest fixed form; the resize below trims null and booleans to one.
  std::string out(value.isBytes() ? 1 + value.bytes().size() : 9, '\0');
  auto n = encodeSortableValue(
      value, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  out.resize(n ? *n : 0);
  return out;
}

Result<std::string_view> StorageForm::encode(const PropertyValue& value) {
  // Byte values of up to 511 bytes fit beside the kind byte. Longer ones must go to the string,
  // because encodeSortableValue would cut them to the buffer without an error.
  if (value.isBytes() && value.bytes().size() + 1 > buffer_.size()) {
    try {
      longForm_ = sortableValue(value);
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
    return std::string_view(longForm_);
  }
  auto length = encodeSortableValue(value, buffer_);
  if (!length) return fail(length.error());
  return std::string_view(reinterpret_cast<const char*>(buffer_.data()), *length);
}

std::optional<PropertyValue> decodeSortableValue(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  auto kind = static_cast<std::uint8_t>(bytes[0]);
  switch (kind) {
    case kFormNull: return PropertyValue::ofNull();
    case kFormFalse: return PropertyValue::ofBoolean(false);
    case kFormTrue: return PropertyValue::ofBoolean(true);
    case kFormInteger:
    case kFormReal:
    case kFormId: {
      if (bytes.size() < 9) return std::nullopt;
      std::uint64_t payload = loadBe64(bytes.data() + 1);
      if (kind == kFormInteger) {
        return PropertyValue::ofInteger(static_cast<std::int64_t>(payload ^ kSignBit));
      }
      if (kind == kFormReal) return PropertyValue::ofFloat(doubleFromSortableBits(payload));
      // Vertex and edge ids share one kind byte, so an edge id comes back as a vertex id; integer
      // and long likewise both come back through ofInteger.
      return PropertyValue::ofVertexId(payload);
    }
    case kFormText: return PropertyValue::ofString(std::string(bytes.substr(1)));
    case kFormSymbolic: return PropertyValue::ofSymbolic(std::string(bytes.substr(1)));
    default: return std::nullopt;
  }
}

std::size_t encodeIndexValue(const PropertyValue& value, std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  std::uint8_t form[9];
  std::size_t length = 1;
  switch (value.kind()) {
    case PropertyKind::kNull: form[0] = kFormNull; break;
    case PropertyKind::kBoolean: form[0] = value.asBool() ? kFormTrue : kFormFalse; break;
    case PropertyKind::kInteger:
    case PropertyKind::kLong:
      // Integers go through double and take the same kind as reals, so 2 and 2.0 get identical
      // bytes. Beyond 2^53 neighbouring integers can round to one index value.
      fixedForm(kFormInteger, sortableDoubleBits(static_cast<double>(value.asInt())), form);
      length = 9;
      break;
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: {
      double d = value.asDouble();
      if (d == 0) d = 0.0;  // -0.0 and +0.0 are one index value
      fixedForm(kFormInteger, sortableDoubleBits(d), form);
      length = 9;
      break;
    }
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId:
      fixedForm(kFormId, value.asId(), form);
      length = 9;
      break;
    case PropertyKind::kString:
    case PropertyKind::kSymbolic:
      // In the 501 bytes buildIndexRow allows, texts that agree in their first 500 bytes get the
      // same index value.
      return kindAndBytes(value.isText() ? kFormText : kFormSymbolic, value.bytes(), out);
  }
  length = std::min(length, out.size());
  std::memcpy(out.data(), form, length);
  return length;
}

// Returns the row length: an integer takes 4 + 9 + 6 = 19 bytes, and the longest value 4 + 501 + 6
// = 511. The counter keeps elements with equal values in separate rows. The value has no stored
// length, so the counter is found by counting six bytes back from the end.
std::size_t buildIndexRow(std::uint16_t labelId, std::uint16_t propertyId,
                          const PropertyValue& value, std::uint64_t counter,
                          std::span<std::uint8_t, kIndexRowCapacity> out) {
  storeBe<std::uint16_t>(out.data(), labelId);
  storeBe<std::uint16_t>(out.data() + 2, propertyId);
  std::size_t v = encodeIndexValue(value, out.subspan(4, kIndexValueCapacity));
  KORVANE_DASSERT(v <= kIndexValueCapacity);
  std::uint8_t bytes[8];
  storeBe<std::uint64_t>(bytes, counter);
  std::memcpy(out.data() + 4 + v, bytes + 2, 6);
  return v + 10;
}

}  // namespace korvane::storage::layout_b
