#pragma once
// Reading GraphBinary values from a Gremlin request body: every argument key and
// value of a request, and the bytecode a driver sends for a traversal.
//
// Dates: 0x04 (Date) and 0x05 (Timestamp), milliseconds since the epoch, and 0x88
// (OffsetDateTime, what newer drivers send a date as) are read as dates.
//
// Beyond the published table: 0x08 (Float) is read as text like 0x03, 0x0F is a
// predicate given as a name and an argument list, 0x10 a traversal given as nested
// lists; 0x2A is the published bulk set. Column (0x17) and T (0x20) constants come
// back as argument-less calls (Column.keys as keys, T.label as label: what the bare
// words mean in a script); other enumerations (Direction, Order, ...) as their
// nested value, normally the constant's name. A map key that is a T constant is its
// name, a Direction key the end of a mergeE map ("from" for OUT, "to" for IN).
//
// Bounds, checked before anything is allocated: collections at most 1,024 elements,
// predicate and step names at most 256 bytes, at most 64 arguments per step, values
// nested at most kMaxGraphBinaryDepth deep. A text is never longer than the bytes
// that remain.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/dassert.h"
#include "base/error.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::wire {

inline constexpr std::uint32_t kMaxGraphBinaryCount = 1024;
inline constexpr std::uint32_t kMaxGraphBinaryName = 256;
inline constexpr std::uint32_t kMaxGraphBinaryStepArgs = 64;
inline constexpr int kMaxGraphBinaryDepth = 64;

// A message body and a read position. A read that needs more bytes than remain fails
// with EndOfStream and consumes nothing.
class ByteCursor {
 public:
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}
  std::size_t remaining() const { return bytes_.size() - position_; }
  std::size_t position() const { return position_; }
  std::string_view rest() const { return bytes_.substr(position_); }
  void seek(std::size_t position) {
    KORVANE_DASSERT(position <= bytes_.size());
    position_ = position;
  }

  Result<std::uint8_t> u8();
  Result<std::uint32_t> u32();
  Result<std::uint64_t> u64();
  // The next `count` bytes.
  Result<std::string_view> take(std::size_t count);

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// One fully qualified value. Errors: EndOfStream, OutOfMemory, MalformedRequest,
// InvalidType, UnsupportedType (after the DIAG log line).
Result<values::GremlinValue> decodeGraphBinaryValue(ByteCursor& cursor);

// A step list in the bytecode form: count, then per step a bare name, an argument
// count and the arguments. Each step's child list is the first bytecode argument's.
Result<values::StepList> readGraphBinarySteps(ByteCursor& cursor);

// Steps from already decoded lists: each element a non-empty list whose first element
// is the step's name. Error: InvalidType.
Result<values::StepList> stepsFromLists(std::span<const values::GremlinValue> lists);

}  // namespace korvane::wire
