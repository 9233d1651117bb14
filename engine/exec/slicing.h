#pragma once
// The counts and windows of limit, range, skip, tail and sample, and their local
// forms over collections, for every step that cuts a stream or a collection.
//
// A count that cannot be a count (negative, beyond the 64-bit range, a double that
// is not finite) is refused with UnsupportedGremlinArgument instead of wrapping.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// The arguments of a slicing step with its scope split off: a leading "local" or
// "global" text names the scope and the rest are the counts.
struct SliceArguments {
  bool local = false;
  std::span<const values::GremlinValue> counts;
};
SliceArguments sliceArguments(std::span<const values::GremlinValue> args);

// A count of limit, tail and sample: int and long as they are, a double truncated
// toward zero. `fallback` for a value of any other kind.
Result<std::uint64_t> readCount(const values::GremlinValue& value, std::uint64_t fallback);

// A signed bound of range and skip: int and long as they are, a double truncated
// toward zero; 0 for any other kind.
Result<std::int64_t> readBound(const values::GremlinValue& value);

// The window [low, high) of range(low, high): high -1 (or absent) is no upper bound,
// a negative low counts from the first element; a high below -1 or below low is
// refused.
struct Window {
  std::uint64_t low = 0;
  std::optional<std::uint64_t> high;
  bool contains(std::uint64_t position) const {
    return position >= low && (!high || position < *high);
  }
  bool passed(std::uint64_t position) const { return high && position >= *high; }
};
Result<Window> readWindow(std::span<const values::GremlinValue> counts);

// The local forms, as Gremlin applies them to the value in hand: a list or set keeps
// the members of the window (a set stays a set); a map keeps the entries of the
// window; a path gives the list of the objects in the window. The result is always a
// collection, of one member or none too: a window past the end gives an empty one.
// Any other value passes unchanged.
values::GremlinValue sliceLocal(values::GremlinValue value, const Window& window);

// The last `count` members of a collection (tail(local, count)), as sliceLocal.
values::GremlinValue tailLocal(values::GremlinValue value, std::uint64_t count);

}  // namespace korvane::exec
