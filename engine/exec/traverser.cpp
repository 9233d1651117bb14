#include "engine/exec/traverser.h"

namespace korvane::query {

Traverser newTraverser(GremlinValue value) {
  Traverser traverser;
  traverser.pathObjects.reserve(4);
  traverser.pathLabels.reserve(4);
  if (value.is(ValueKind::kVertex) || value.is(ValueKind::kEdge)) {
    traverser.pathObjects.push_back(value);
    traverser.pathLabels.emplace_back();
  }
  traverser.pathLabelsOn = true;
  traverser.recordedLabels.reserve(4);
  traverser.value = std::move(value);
  return traverser;
}

}  // namespace korvane::query
