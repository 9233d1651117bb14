#pragma once
// BinaryValue: the self-describing encoding of one GremlinValue in TESK `result`
// frames. A kind byte, then its payload; integers big-endian, lengths and counts
// unsigned 32-bit. Kinds without an encoding (bytecode, symbolic, uuid, null_val,
// predicate, bulk_set, traverser, vertex_property) are written as null, so a client
// never sees engine-internal values. A set is written like a list under its own kind
// byte, so a client can tell the two apart.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::wire {

using query::GremlinValue;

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
  // u32 count n, then n BinaryValues, each member once.
  kSet = 11,
};

// Appends the encoding of `value` to `buffer`. A text or element count that does not
// fit in 32 bits is refused with Overflow rather than written truncated; on failure
// the bytes already appended stay in the buffer.
Result<void> writeBinaryValue(std::string& buffer, const GremlinValue& value);

}  // namespace korvane::wire
