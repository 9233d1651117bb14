#pragma once
// Reading BinaryValue (the encoding of binary_value.h) back into a GremlinValue, for
// the clients of the native protocol: the console and the remote backend of the MCP
// program. The bytes come from a peer, so every announced length and count is
// checked against the bytes actually present before anything is allocated, and
// nesting is bounded.

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::wire {

using values::GremlinValue;

// How deep lists, maps and elements may nest in one decoded value.
inline constexpr int kMaxDecodeDepth = 256;

// Decodes exactly one value from the front of `bytes`; what follows it is not looked
// at. `consumed`, when given, receives the length of the value's encoding.
//
// Errors: InvalidType (kind byte 16 or more, a map key that is not a string),
// MalformedBinary (a vertex, edge or path field of the wrong kind), EndOfStream (the
// bytes end inside the value), NestingTooDeep, OutOfMemory.
Result<GremlinValue> decodeBinaryValue(std::string_view bytes, std::size_t* consumed = nullptr);

}  // namespace korvane::wire
