/*
 * Moves the fields of a storage edge entry into a values::Edge and wraps it; the label is moved,
 * not copied.
 */
#include "engine/exec/stored_edge.h"

#include <utility>

namespace korvane::exec {

values::GremlinValue edgeValue(storage::EdgeEntry entry) {
  values::Edge edge;
  edge.id = entry.edgeId;
  edge.label = std::move(entry.label);
  edge.outVId = entry.outVertexId;
  edge.inVId = entry.inVertexId;
  edge.weight = entry.weight;
  edge.timestamp = entry.timeField;
  return values::GremlinValue(std::move(edge));
}

}  // namespace korvane::exec
