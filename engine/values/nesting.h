#pragma once
// How deep values may nest. Copying, comparing, encoding and freeing a value recurse
// once per level, so every value is kept shallow enough for a thread's stack.
//
// Arguments (lists in lists, traversals in arguments): parsing refuses deeper input
// with NestingTooDeep, so no later pass runs out of stack on text a client sent.
// Values a query builds as it runs (a fold in a loop nests one level per pass): a
// traverser whose value nests deeper than kMaxValueNesting ends the run with
// QueryResultTooLarge. One step adds only a few levels to what it was given, so
// nothing a query makes nests much deeper than that.

namespace korvane::values {

class GremlinValue;

inline constexpr int kMaxNestingDepth = 64;
inline constexpr int kMaxValueNesting = 256;

// Whether `value` holds containers (lists, sets, maps, paths, bulk sets, traverser
// and property cells, call arguments) more than `limit` levels deep. Looks no deeper
// than `limit` + 1 levels.
bool nestsDeeperThan(const GremlinValue& value, int limit);

}  // namespace korvane::values
