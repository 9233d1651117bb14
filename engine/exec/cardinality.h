#pragma once
// Cardinality as property writes name it: a word before the key
// (property(list, 'k', v)), the last argument of a merge option
// (option(onMatch, [k: v], single)), or a call around one value
// (property('k', Cardinality.single(v)), [k: set(v)]), which wins over the others.
//
// The store keeps one value per key. single is exactly Gremlin's; list and set are
// Gremlin's while the key has no value yet (and, for set, while the value is already
// the one there), and a second, different value is refused (UnsupportedCardinality)
// rather than dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

enum class Cardinality : std::uint8_t { kSingle, kList, kSet };

// single, list or set written as a text or a bare word; none for anything else.
std::optional<Cardinality> cardinalityWord(const values::GremlinValue& arg);

// A value and the cardinality its call gives it (none for a value written plainly).
struct CardinalValue {
  std::optional<Cardinality> cardinality;
  const values::GremlinValue* value;
};
CardinalValue cardinalValueOf(const values::GremlinValue& value);

// Writes `value` to vertex property `key` with `cardinality` (see above).
Result<void> writeVertexProperty(storage::GraphStore& graph, storage::Transaction txn,
                                 std::uint64_t vertexId, const std::string& key,
                                 Cardinality cardinality, const values::GremlinValue& value);

}  // namespace korvane::exec
