#pragma once
// GraphBinary (version 1) encoding of engine values, as Gremlin drivers read them
// from a WebSocket response. All numbers are big-endian; a fully qualified value is
// a type code, a value flag 0x00 and the body; null is FE 01.
//
// Where a value kind has a type in the published GraphBinary table, that code is
// written (a bulk set as 0x2A, a predicate as P 0x1E), so a standard driver reads the
// value it stands for. Kinds without one take a form a driver can still read: a
// symbolic expression becomes the text "(SymbolicExpr)". An argument-less call
// that names a T, Direction or Column constant (id, label, IN, OUT, keys, ...) is
// that enumeration, as map keys of elementMap() need. A map key of another kind than
// text is written as that value. A bytecode value cannot be written
// (UnsupportedInstruction).
//
// An edge carries the properties stored for it when an EdgePropertySource is given,
// else those the edge value holds: only properties it has, never a weight or a time
// it was not given.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/result_sink.h"

namespace korvane::wire {

using values::GremlinValue;

namespace graphbinary {
inline constexpr std::uint8_t kInt = 0x01;
inline constexpr std::uint8_t kLong = 0x02;
inline constexpr std::uint8_t kString = 0x03;
// A date: milliseconds since the epoch, what every driver reads as its date type.
inline constexpr std::uint8_t kDate = 0x04;
inline constexpr std::uint8_t kTimestamp = 0x05;
inline constexpr std::uint8_t kDouble = 0x07;
inline constexpr std::uint8_t kList = 0x09;
inline constexpr std::uint8_t kMap = 0x0A;
inline constexpr std::uint8_t kSet = 0x0B;
inline constexpr std::uint8_t kUuid = 0x0C;
inline constexpr std::uint8_t kEdge = 0x0D;
inline constexpr std::uint8_t kPath = 0x0E;
inline constexpr std::uint8_t kProperty = 0x0F;
inline constexpr std::uint8_t kVertex = 0x11;
inline constexpr std::uint8_t kVertexProperty = 0x12;
inline constexpr std::uint8_t kBytecode = 0x15;
inline constexpr std::uint8_t kColumn = 0x17;
inline constexpr std::uint8_t kDirection = 0x18;
inline constexpr std::uint8_t kT = 0x20;
inline constexpr std::uint8_t kP = 0x1E;
inline constexpr std::uint8_t kTraverser = 0x21;
inline constexpr std::uint8_t kBoolean = 0x27;
inline constexpr std::uint8_t kBulkSet = 0x2A;
// What newer drivers send a date as: year, month, day, nanoseconds of the day and a
// zone offset in seconds.
inline constexpr std::uint8_t kOffsetDateTime = 0x88;
inline constexpr std::uint8_t kUnspecifiedNull = 0xFE;
}  // namespace graphbinary

// The properties stored for one edge: given by a run over its own transaction.
using values::EdgePropertySource;

// Appends one fully qualified value. Errors: UnsupportedInstruction (a bytecode
// value), Overflow (a length or count over 2^31-1, an id of 2^63 or more),
// NestingTooDeep, OutOfMemory and the source's errors. On error the buffer holds a
// partial value and must be dropped.
Result<void> encodeGraphBinaryValue(std::string& out, const GremlinValue& value,
                                    EdgePropertySource* edges);
// The same without a database: edges carry the properties their values hold.
Result<void> encodeGraphBinaryDetached(std::string& out, const GremlinValue& value);

// Like encodeGraphBinaryValue, but an edge's property list is left out: its place
// (an offset into `out`) and the edge are recorded, for encodeEdgePropertyList to
// fill in later, when a read transaction is at hand.
struct DeferredEdge {
  std::size_t offset = 0;
  values::Edge edge;
  // The encoded property list once read; empty until then.
  std::optional<std::string> properties;
};
Result<void> encodeGraphBinaryDeferringEdges(std::string& out, const GremlinValue& value,
                                             std::vector<DeferredEdge>& deferred);
// An edge's property list (09 00 count, then the properties) as the encoder writes it.
Result<void> encodeEdgePropertyList(std::string& out, const values::Edge& edge,
                                    EdgePropertySource* edges);

// The body of a vertex (after 11 00): id, label, properties as vertex properties.
Result<void> encodeVertexBody(std::string& out, const values::Vertex& vertex);

// The header of one unmasked, final WebSocket frame of `length` payload bytes:
// `opcode` 0x82 (binary) by default.
void appendWebSocketFrameHeader(std::string& out, std::uint64_t length,
                                std::uint8_t firstByte = 0x82);

// 32 lower-case hexadecimal digits, two per byte, in byte order.
std::string uuidToHex(const std::array<std::uint8_t, 16>& bytes);

}  // namespace korvane::wire
