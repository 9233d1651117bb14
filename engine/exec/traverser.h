#pragma once
// Traverser: the executor's unit of work. It is small on purpose: its current value,
// a shared immutable path node (present only while the run tracks paths), and a
// shared record of the rarely used per-traverser state (labels recorded by as(), the
// edge an addE is building, loop counters, the sack). Deriving a traverser copies
// two pointers, never its parent's path or state; a step that changes the state
// gets its own copy of the record first (copy on write).
//
// Its bulk says how many traversers it stands for: traversers that are equal where
// the rest of the traversal can tell (value, path, labels, loop counters, sack) are
// merged into one with the sum of their bulks, so a walk that reaches one vertex by a
// million paths carries one traverser, not a million. Every traverser derived from
// one keeps its bulk; reducing steps weigh what they take by it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/values/gremlin_value.h"
#include "engine/values/query_budget.h"

namespace korvane::exec {

// One object of a path, with the labels as() gave it, and the path before it.
struct PathNode {
  PathNode() = default;
  PathNode(const PathNode&) = default;
  PathNode& operator=(const PathNode&) = default;
  // Frees the nodes before it that nothing else holds in a loop, not one stack frame
  // per node: a loop can make a path millions of objects long.
  ~PathNode();

  std::shared_ptr<const PathNode> previous;
  values::GremlinValue object;
  values::LabelSet labels;
  // Objects from the start of the path up to and including this one.
  std::uint32_t length = 1;
  // A large object is charged to the query's budget once, when the first traverser
  // ending in this node is admitted to a working list (Frame::admit), and credited
  // when the node goes. Set once on a node already shared, hence mutable.
  mutable bool measured = false;
  mutable values::SharedCharge charge;
};
using PathRef = std::shared_ptr<const PathNode>;

// The edge an addE step is building; created once the label and both ends are set.
struct PendingEdge {
  std::optional<std::string> label;
  std::uint64_t fromId = 0;
  bool fromSet = false;
  std::uint64_t toId = 0;
  bool toSet = false;
  // property() steps met while the edge is pending; written on the edge it becomes.
  values::ValueMap properties;
};

// Loop counters of enclosing repeat steps are keyed by the step itself (its list and
// position), so a body step never shares a counter with another step.
struct LoopCounter {
  const void* step = nullptr;
  std::uint32_t count = 0;
  // The name repeat('name', ...) gave the loop, empty for an unnamed one; it views
  // the step's argument, which outlives every traverser of the run.
  std::string_view name{};
  friend bool operator==(const LoopCounter&, const LoopCounter&) = default;
};

class Traverser;

struct TraverserState {
  // Values recorded by as(), by label.
  values::ValueMap labelled;
  // Labels in the order as() recorded them; the executor gives them their meaning.
  std::vector<std::string> recordedLabels;
  PendingEdge pendingEdge;
  // The traverser that reached the addV or addE this one came from, while property()
  // steps that belong to that step are still to compute their values from it.
  std::shared_ptr<const Traverser> creationInput;
  std::vector<LoopCounter> loopCounters;
  // The sack; absent until a step sets it.
  std::optional<values::GremlinValue> sack;
};

class Traverser {
 public:
  Traverser() = default;
  explicit Traverser(values::GremlinValue v) : value(std::move(v)) {}

  values::GremlinValue value;
  // How many traversers this one stands for (at least 1).
  std::uint64_t bulk = 1;
  // The bare traverser a traversal without input starts from (g.inject(1),
  // g.union(...)): it stands for no value, and a step that starts values of its own
  // (inject) does not pass it on. Never set on a traverser derived from it.
  bool start = false;

  // A traverser with this one's path, state and bulk and `next` as its value; this
  // one's value is not copied.
  Traverser withValue(values::GremlinValue next) const {
    Traverser out;
    out.value = std::move(next);
    out.bulk = bulk;
    out.path_ = path_;
    out.state_ = state_;
    return out;
  }

  // The path up to and including the current object; null while paths are not
  // tracked (or nothing is on the path yet).
  const PathRef& path() const { return path_; }
  void setPath(PathRef path) { path_ = std::move(path); }
  // Appends `object` with no labels.
  void extendPath(values::GremlinValue object);
  // Adds `label` to the last object of the path (none when the path is empty).
  void labelLastPathObject(const std::string& label);
  // The path's objects and label sets, oldest first.
  values::Path pathValue() const;
  std::size_t pathLength() const { return path_ ? path_->length : 0; }

  // The shared state record itself (null when none was ever set), for comparing
  // traversers without copying.
  const std::shared_ptr<TraverserState>& stateRef() const { return state_; }

  // The per-traverser state, empty when none was ever set.
  const TraverserState& state() const;
  bool hasState() const { return state_ != nullptr; }
  // The state for writing: this traverser's own copy.
  TraverserState& mutableState();
  // Takes `state` as its record, shared with its other holders: a step that would give
  // many traversers equal copies of one record gives them one (copy on write still
  // keeps each from seeing another's later changes).
  void shareState(std::shared_ptr<TraverserState> state) { state_ = std::move(state); }

 private:
  PathRef path_;
  std::shared_ptr<TraverserState> state_;
};

// A fresh traverser around `value` whose path starts with the value unless it is
// null (for callers outside a run, which always track paths).
Traverser newTraverser(values::GremlinValue value);

// Whether two traversers may merge into one with their bulks added: the same value
// (elements by kind and id, other values by content), the same path with the same
// labels, and the same labelled values, loop counters, sack and pending edge.
bool mergeable(const Traverser& a, const Traverser& b);

// A hash consistent with mergeable (equal for traversers that may merge).
std::size_t mergeHash(const Traverser& traverser);

}  // namespace korvane::exec
