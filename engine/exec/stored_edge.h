#pragma once
// A stored edge as a traversal sees it. Every road that reads edges from the store
// (E(), outE/inE/bothE, mergeE's search) turns the store's entry into a value here,
// so one edge is one value whichever road found it.

#include "engine/storage/storage_types.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// The edge `entry` names: id, label, both ends, weight and timestamp; its end
// vertices' labels and its properties are left for the reader that wants them.
values::GremlinValue edgeValue(storage::EdgeEntry entry);

}  // namespace korvane::exec
