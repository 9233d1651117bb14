/*
 * Keeps a traverser's path as a backward chain of shared nodes and its rarer state as a
 * copy-on-write record, so derived traversers share both until one changes. Extending or labelling
 * a path puts a new node at its end and leaves nodes that others hold untouched. The later
 * functions decide merging: mergeHash gives a cheap key and mergeable the exact answer, so
 * whatever mergeable accepts must hash alike.
 */
#include "engine/exec/traverser.h"

#include <algorithm>
#include <functional>
#include <string>

namespace korvane::exec {

PathNode::~PathNode() {
  PathRef next = std::move(previous);
  // A node only this chain holds is unlinked from the one before it and then freed,
  // so its own destructor finds nothing to follow. Nodes made by make_shared are not
  // const objects, so taking their link is sound.
  while (next && next.use_count() == 1) {
    PathRef before = std::move(const_cast<PathNode&>(*next).previous);
    // Frees the node next held, whose own link is already empty. A shared node ends the loop, as
    // its other holders still need the chain behind it.
    next = std::move(before);
  }
}

void Traverser::extendPath(values::GremlinValue object) {
  auto node = std::make_shared<PathNode>();
  node->object = std::move(object);
  // Must run before path_ is moved below, since pathLength() reads it; afterwards every new node
  // would get length 1.
  node->length = pathLength() + 1;
  node->previous = std::move(path_);
  path_ = std::move(node);
}

void Traverser::labelLastPathObject(const std::string& label) {
  if (!path_) return;
  if (std::find(path_->labels.begin(), path_->labels.end(), label) != path_->labels.end()) return;
  // Other traversers may hold this node, so the label goes on a copy that links to the same
  // earlier nodes.
  auto node = std::make_shared<PathNode>(*path_);
  // The copy holds a copy of the object, charged on its own.
  node->measured = false;
  node->labels.push_back(label);
  path_ = std::move(node);
}

values::Path Traverser::pathValue() const {
  values::Path out;
  const std::size_t n = pathLength();
  out.objects.resize(n);
  out.labels.resize(n);
  // Nodes link newest to oldest, so slots fill from the back: for three objects i goes 2, 1, 0.
  // This relies on length matching the number of linked nodes.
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
    // The copy replaces the record here only, so a reference taken earlier from state() still
    // shows the old one.
    state_ = std::make_shared<TraverserState>(*state_);
  }
  return *state_;
}

Traverser newTraverser(values::GremlinValue value) {
  Traverser traverser;
  if (!value.is(values::ValueKind::kNullVal)) traverser.extendPath(value);
  traverser.value = std::move(value);
  return traverser;
}

}  // namespace korvane::exec

namespace korvane::exec {

namespace {

bool sameObject(const values::GremlinValue& a, const values::GremlinValue& b) {
  if (const auto* va = a.getIf<values::ValueKind::kVertex>()) {
    const auto* vb = b.getIf<values::ValueKind::kVertex>();
    return vb != nullptr && va->id == vb->id;
  }
  if (const auto* ea = a.getIf<values::ValueKind::kEdge>()) {
    const auto* eb = b.getIf<values::ValueKind::kEdge>();
    return eb != nullptr && ea->id == eb->id;
  }
  return a == b;
}

// Walks back from the newest objects and stops at the first node both chains share, since
// everything before it is shared too. Paths of 3 and 5 objects differ at the first length check.
bool samePath(const PathNode* a, const PathNode* b) {
  while (a != b) {
    if (a == nullptr || b == nullptr || a->length != b->length) return false;
    if (a->labels != b->labels || !sameObject(a->object, b->object)) return false;
    a = a->previous.get();
    b = b->previous.get();
  }
  return true;
}

// Lets a traverser with no record match one whose record holds only defaults.
bool emptyState(const TraverserState& state) {
  const PendingEdge& edge = state.pendingEdge;
  return state.labelled.empty() && state.recordedLabels.empty() && state.loopCounters.empty() &&
         !state.sack && !edge.label && !edge.fromSet && !edge.toSet && edge.properties.empty() &&
         !state.creationInput;
}

bool sameState(const TraverserState* a, const TraverserState* b) {
  if (a == b) return true;
  if (a == nullptr) return emptyState(*b);
  if (b == nullptr) return emptyState(*a);
  // An edge being built is written once per traverser: never merged.
  if (a->pendingEdge.label || b->pendingEdge.label) return false;
  // Compared by pointer, so separate inputs with equal contents still keep two traversers apart.
  if (a->creationInput != b->creationInput) return false;
  if (a->loopCounters != b->loopCounters || a->recordedLabels != b->recordedLabels) return false;
  if (a->sack.has_value() != b->sack.has_value()) return false;
  if (a->sack && !(*a->sack == *b->sack)) return false;
  return a->labelled == b->labelled;
}

// Has to agree with sameObject, so elements hash by id alone. The constant mixed into edges gives
// vertex 7 and edge 7 different hashes.
std::size_t mergeValueHash(const values::GremlinValue& value) {
  switch (value.kind()) {
    case values::ValueKind::kVertex:
      return std::hash<std::uint64_t>{}(value.get<values::ValueKind::kVertex>().id);
    case values::ValueKind::kEdge:
      return std::hash<std::uint64_t>{}(value.get<values::ValueKind::kEdge>().id) ^
             0x9e3779b97f4a7c15ull;
    case values::ValueKind::kInt: return std::hash<std::int64_t>{}(value.asInt());
    case values::ValueKind::kLong: return std::hash<std::int64_t>{}(value.asLong());
    case values::ValueKind::kDate: return std::hash<std::int64_t>{}(value.dateMillis()) ^ 0xda7e;
    case values::ValueKind::kDouble: {
      const double d = value.asDouble();
      // 0.0 and -0.0 are equal, so they hash alike.
      return std::hash<double>{}(d == 0 ? 0.0 : d);
    }
    case values::ValueKind::kString: return std::hash<std::string>{}(value.asString());
    case values::ValueKind::kBoolean: return value.asBool() ? 1 : 2;
    case values::ValueKind::kVertexProperty: {
      const auto& property = value.get<values::ValueKind::kVertexProperty>();
      return std::hash<std::string>{}(property.key) ^ std::hash<std::uint64_t>{}(property.number);
    }
    // Values of such a kind all collide, which costs extra comparisons but no wrong merge.
    default: return static_cast<std::size_t>(value.kind()) * 0x100000001b3ull;
  }
}

}  // namespace

bool mergeable(const Traverser& a, const Traverser& b) {
  return sameObject(a.value, b.value) && samePath(a.path().get(), b.path().get()) &&
         sameState(a.stateRef().get(), b.stateRef().get());
}

// Path contents, labels and sack are left out; traversers differing only there collide and
// mergeable separates them. The value true with a one-object path and no state gives 1 * 31 + 1 =
// 32.
std::size_t mergeHash(const Traverser& traverser) {
  std::size_t hash = mergeValueHash(traverser.value);
  hash = hash * 31 + traverser.pathLength();
  if (traverser.hasState()) {
    for (const auto& counter : traverser.state().loopCounters) hash = hash * 31 + counter.count;
  }
  return hash;
}

}  // namespace korvane::exec
