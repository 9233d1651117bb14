#pragma once
// BinaryValue: the self-describing encoding of one GremlinValue in TESK `result`
// frames. A kind byte, then its payload; integers big-endian, lengths and counts
// unsigned 32-bit. Kinds without an encoding (bytecode, symbolic, null_val,
// predicate, bulk_set, traverser) are written as null, so a client never sees
// engine-internal values.
//
//   set              11, count, the members
//   vertex_property  12, key (string), value, element id (long), element label
//                    (string)
//   uuid             13, the 16 bytes
//   property         14, a property of an edge (Gremlin's Property, which has no id of
//                    its own): the payload of vertex_property, with the edge's id and
//                    label
//   date             15, milliseconds since 1970-01-01T00:00:00 UTC (signed 64-bit)
//
// A reader older than a kind refuses it (InvalidType) rather than guess its length.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::wire {

using values::GremlinValue;

enum class BinaryKind : std::uint8_t {
  kNull = 0,
  kBoolean = 1,
  kInt = 2,
  kLong = 3,
  kDouble = 4,
  kString = 5,
  kList = 6,
  kMap = 7,
  kVertex = 8,
  kEdge = 9,
  kPath = 10,
  kSet = 11,
  kVertexProperty = 12,
  kUuid = 13,
  kProperty = 14,
  kDate = 15,
};

// Appends the encoding of `value` to `buffer`. A text or element count that does not
// fit in 32 bits is refused with Overflow rather than written truncated; on failure
// the bytes already appended stay in the buffer.
Result<void> writeBinaryValue(std::string& buffer, const GremlinValue& value);

}  // namespace korvane::wire
