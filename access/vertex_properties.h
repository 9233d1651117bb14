#pragma once
// Vertices in a query result carry their properties: the engine hands vertices on as
// references (id and label), and the result text of a vertex names its property map
// (query_result.h), so the properties are read from the store before encoding.

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/values/gremlin_value.h"

namespace korvane::storage {
class Service;
}

namespace korvane::access {

// Fills the property map of every vertex in `value` (in lists, sets, maps and
// property values too) that has none, in one read transaction on `service`. A
// vertex that no longer exists keeps an empty map. Errors: the store's.
Result<void> attachVertexProperties(storage::Service& service, values::GremlinValue& value);
// The same in the open transaction `txn` of `graph` (which sees its own writes).
Result<void> attachVertexProperties(storage::GraphStore& graph, storage::Transaction txn,
                                    values::GremlinValue& value);

}  // namespace korvane::access
