#pragma once
// Reading one stored property of a graph element as a traverser value; shared by the
// property access steps and the element map steps.

#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/query/gremlin_value.h"
#include "engine/storage/graph_store.h"

namespace korvane::exec::steps {

// The property `key` of a `vertex` or `edge` value: none when the element has no
// such property (or `element` is no element). A stored text loses up to two leading
// marker bytes 01 00 00 00. Store failures and values that cannot be read back (an
// edge reference: NotImplemented) are errors, never "absent".
Result<std::optional<query::GremlinValue>> readElementProperty(storage::GraphStore& graph,
                                                               storage::Transaction txn,
                                                               const query::GremlinValue& element,
                                                               std::string_view key);

}  // namespace korvane::exec::steps
