#include "engine/exec/traverser.h"

#include <algorithm>

namespace korvane::query {

PathNode::~PathNode() {
  PathRef next = std::move(previous);
  // A node only this chain holds is unlinked from the one before it and then freed,
  // so its own destructor finds nothing to follow. Nodes made by make_shared are not
  // const objects, so taking their link is sound.
  while (next && next.use_count() == 1) {
    PathRef before = std::move(const_cast<PathNode&>(*next).previous);
    next = std::move(before);
  }
}

void Traverser::extendPath(GremlinValue object) {
  auto node = std::make_shared<PathNode>();
  node->object = std::move(object);
  node->length = pathLength() + 1;
  node->previous = std::move(path_);
  path_ = std::move(node);
}

void Traverser::labelLastPathObject(const std::string& label) {
  if (!path_) return;
  if (std::find(path_->labels.begin(), path_->labels.end(), label) != path_->labels.end()) return;
  auto node = std::make_shared<PathNode>(*path_);
  node->labels.push_back(label);
  path_ = std::move(node);
}

Path Traverser::pathValue() const {
  Path out;
  const std::size_t n = pathLength();
  out.objects.resize(n);
  out.labels.resize(n);
  std::size_t i = n;
  for (const PathNode* node = path_.get(); node != nullptr; node = node->previous.get()) {
    --i;
    out.objects[i] = node->object;
    out.labels[i] = node->labels;
  }
  return out;
}

const TraverserState& Traverser::state() const {
  static const TraverserState kEmpty;
  return state_ ? *state_ : kEmpty;
}

TraverserState& Traverser::mutableState() {
  if (!state_) {
    state_ = std::make_shared<TraverserState>();
  } else if (state_.use_count() > 1) {
    state_ = std::make_shared<TraverserState>(*state_);
  }
  return *state_;
}

Traverser newTraverser(GremlinValue value) {
  Traverser traverser;
  if (value.is(ValueKind::kVertex) || value.is(ValueKind::kEdge)) traverser.extendPath(value);
  traverser.value = std::move(value);
  return traverser;
}

}  // namespace korvane::query
