/*
 * Serialises a GremlinValue by appending to a caller's string. writeBinaryValue picks the layout
 * from the value's kind and hands texts, maps and lists to the put helpers, which call it again
 * for nested values, so the bytes come out in one depth-first pass with nothing patched
 * afterwards. The one error returned starts in putCount and travels up through KORVANE_TRY_VOID.
 * The order of the appends is the format itself: the Decoder in binary_value_decode.cpp reads the
 * fields in the same sequence.
 */
#include "wire/binary_value.h"

#include <limits>

#include "base/byte_order.h"

namespace korvane::wire {

using values::Edge;
using values::LabelSet;
using values::List;
using values::Path;
using values::ValueKind;
using values::ValueMap;
using values::Vertex;

namespace {

void putKind(std::string& out, BinaryKind kind) { out.push_back(static_cast<char>(kind)); }

// The range check must come before the cast: a count of 4294967296 would narrow to 0, and the
// reader would then take the payload for the values that follow.
Result<void> putCount(std::string& out, std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max()) return fail(Error::Overflow);
  appendBe32(out, static_cast<std::uint32_t>(count));
  return {};
}

// The unsigned cast keeps the two's complement bits, so -1 goes out as the kind byte and eight
// 0xFF bytes.
void putLong(std::string& out, std::int64_t value) {
  putKind(out, BinaryKind::kLong);
  appendBe64(out, static_cast<std::uint64_t>(value));
}

// The count is in bytes, not characters, and no terminator follows: "ab" becomes 05 00 00 00 02 61
// 62.
Result<void> putString(std::string& out, std::string_view text) {
  putKind(out, BinaryKind::kString);
  KORVANE_TRY_VOID(putCount(out, text.size()));
  out.append(text);
  return {};
}

// Keys are written as complete strings, kind byte included, because the decoder reads a key like
// any other value and then checks its kind.
Result<void> putMap(std::string& out, const ValueMap& map) {
  putKind(out, BinaryKind::kMap);
  KORVANE_TRY_VOID(putCount(out, map.size()));
  for (const auto& [key, value] : map) {
    KORVANE_TRY_VOID(putString(out, key));
    KORVANE_TRY_VOID(writeBinaryValue(out, value));
  }
  return {};
}

// Lists and sets differ in the kind byte alone, so both share this layout.
Result<void> putList(std::string& out, const std::vector<GremlinValue>& items,
                     BinaryKind kind = BinaryKind::kList) {
  putKind(out, kind);
  KORVANE_TRY_VOID(putCount(out, items.size()));
  for (const auto& item : items) KORVANE_TRY_VOID(writeBinaryValue(out, item));
  return {};
}

// A missing label is a single null byte, while an empty one is a string of length 0; the decoder
// can therefore tell them apart.
Result<void> putOptionalLabel(std::string& out, const std::optional<std::string>& label) {
  if (!label) {
    putKind(out, BinaryKind::kNull);
    return {};
  }
  return putString(out, *label);
}

}  // namespace

Result<void> writeBinaryValue(std::string& out, const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt:
      putKind(out, BinaryKind::kInt);
      appendBe32(out, static_cast<std::uint32_t>(value.asInt()));
      return {};
    case ValueKind::kLong: putLong(out, value.asLong()); return {};
    case ValueKind::kString: return putString(out, value.asString());
    case ValueKind::kList: return putList(out, value.get<ValueKind::kList>().items);
    case ValueKind::kMap: return putMap(out, value.get<ValueKind::kMap>());
    case ValueKind::kVertex: {
      const Vertex& vertex = value.get<ValueKind::kVertex>();
      putKind(out, BinaryKind::kVertex);
      // An id of 2^63 or more turns into a negative long here; the decoder's cast back to unsigned
      // restores it.
      putLong(out, static_cast<std::int64_t>(vertex.id));
      KORVANE_TRY_VOID(putString(out, vertex.label));
      return putMap(out, vertex.properties);
    }
    case ValueKind::kEdge: {
      // weight, timestamp and has_other_props are not part of the encoding.
      const Edge& edge = value.get<ValueKind::kEdge>();
      putKind(out, BinaryKind::kEdge);
      putLong(out, static_cast<std::int64_t>(edge.id));
      KORVANE_TRY_VOID(putString(out, edge.label));
      // The in-vertex goes before the out-vertex. Both ends have the same layout, so a swap would
      // still decode, but with the edge reversed.
      putLong(out, static_cast<std::int64_t>(edge.inVId));
      KORVANE_TRY_VOID(putOptionalLabel(out, edge.inVLabel));
      putLong(out, static_cast<std::int64_t>(edge.outVId));
      KORVANE_TRY_VOID(putOptionalLabel(out, edge.outVLabel));
      return putMap(out, edge.properties);
    }
    case ValueKind::kBoolean:
      putKind(out, BinaryKind::kBoolean);
      out.push_back(value.asBool() ? 1 : 0);
      return {};
    case ValueKind::kDouble:
      putKind(out, BinaryKind::kDouble);
      appendBe64(out, doubleBits(value.asDouble()));
      return {};
    case ValueKind::kPath: {
      const Path& path = value.get<ValueKind::kPath>();
      putKind(out, BinaryKind::kPath);
      // Labels are plain strings, not GremlinValues, so putList cannot write them. The loop
      // produces the same bytes as a list of string lists: labels {a} and {} give count 2, a list
      // holding "a", then a list with count 0.
      putKind(out, BinaryKind::kList);
      KORVANE_TRY_VOID(putCount(out, path.labels.size()));
      for (const LabelSet& labels : path.labels) {
        putKind(out, BinaryKind::kList);
        KORVANE_TRY_VOID(putCount(out, labels.size()));
        for (const std::string& label : labels) KORVANE_TRY_VOID(putString(out, label));
      }
      return putList(out, path.objects);
    }
    case ValueKind::kSet: return putList(out, value.get<ValueKind::kSet>().items, BinaryKind::kSet);
    case ValueKind::kVertexProperty: {
      const auto& property = value.get<ValueKind::kVertexProperty>();
      putKind(out, property.ownerEdge ? BinaryKind::kProperty : BinaryKind::kVertexProperty);
      KORVANE_TRY_VOID(putString(out, property.key));
      KORVANE_TRY_VOID(writeBinaryValue(out, *property.value));
      putLong(out, static_cast<std::int64_t>(property.number));
      return putString(out, property.extra);
    }
    case ValueKind::kUuid: {
      const auto& uuid = value.get<ValueKind::kUuid>();
      putKind(out, BinaryKind::kUuid);
      out.append(reinterpret_cast<const char*>(uuid.data()), uuid.size());
      return {};
    }
    case ValueKind::kDate:
      putKind(out, BinaryKind::kDate);
      appendBe64(out, static_cast<std::uint64_t>(value.dateMillis()));
      return {};
    // A null is written rather than nothing so that an enclosing count stays true: a list of three
    // with a bytecode in it still has three items.
    case ValueKind::kBytecode:
    case ValueKind::kSymbolic:
    case ValueKind::kNullVal:
    case ValueKind::kPredicate:
    case ValueKind::kBulkSet:
    case ValueKind::kTraverser: putKind(out, BinaryKind::kNull); return {};
  }
  // Reached only if kind() returns something outside the cases above; the switch has no default,
  // which lets a compiler warn when a new kind is not handled.
  putKind(out, BinaryKind::kNull);
  return {};
}

}  // namespace korvane::wire
