#pragma once
// How much memory a value holds, as the query budget counts it (query_budget.h) and
// as the result sinks count what they keep. The count follows what the value really
// takes from the allocator: every heap block it owns at the size the allocator gives
// for it (its header and rounding included), the spare capacity of its vectors and
// texts, a map's tables (entry slots, key flags, key values, its index) beside the
// keys and values themselves, and the cells of boxed records. A value's own slot
// (sizeof(GremlinValue)) counts once, where the value is; the slots of the members
// of a list or map are part of that container's block.

#include <cstdint>
#include <string>

namespace korvane::values {

class GremlinValue;
class ValueMap;

// What the allocator takes from the heap for a block of `requested` bytes: glibc's
// rule on 64-bit Linux (a size word before the block, sizes in steps of 16, no block
// under 32 bytes). 0 for 0: nothing is allocated.
constexpr std::uint64_t heapBlockBytes(std::uint64_t requested) {
  if (requested == 0) return 0;
  const std::uint64_t block = (requested + 8 + 15) & ~std::uint64_t{15};
  return block < 32 ? 32 : block;
}

// The heap a text owns: nothing while it fits in the string itself, else its
// capacity and the terminating NUL.
std::uint64_t textHeapBytes(const std::string& text);

// The bytes `value` holds, its own slot included. Recurses once per level of
// nesting: for values a query built, which are kept within kMaxValueNesting
// (nesting.h).
std::uint64_t approximateValueBytes(const GremlinValue& value);

struct ValueMeasure {
  std::uint64_t bytes = 0;
  // Containers nest deeper than the limit asked about; `bytes` then counts only the
  // levels within it.
  bool tooDeep = false;
};

// Where the heap `value` owns begins (its first block), or null for a value that owns
// none: the same for the value and for what it is moved into, different for a copy.
const void* heapIdentity(const GremlinValue& value);

// The heap a map owns (its tables, keys and values), as measureValue counts it
// inside a value: for maps kept outside one (labelled values of a traverser).
ValueMeasure measureMapHeap(const ValueMap& map, int depthLimit);

// The bytes of `value` and whether its containers (lists, sets, maps and their key
// values, paths, bulk sets, traverser and property cells, call arguments) nest more
// than `depthLimit` levels deep, in one walk that goes no deeper than that.
ValueMeasure measureValue(const GremlinValue& value, int depthLimit);

}  // namespace korvane::values
