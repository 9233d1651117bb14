// Path steps: path turns a traverser's history into a value (its by() modulators
// used in rotation), simplePath and cyclicPath filter on a repeated element, tree
// folds paths into nested maps, and subgraph records the edges that pass it with
// their endpoints.

#include <string>
#include <utility>
#include <vector>

#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/steps/side_effects.h"
#include "engine/exec/value_keys.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

using query::GremlinValue;
using query::Traverser;
using query::ValueKind;
using query::ValueMap;

namespace {

// The value the by() step number j mod k (of the k after the step) gives for the
// path object; the object itself with no by() step.
Result<std::optional<GremlinValue>> rotatedByValue(StepCall& call, std::uint32_t byCount,
                                                   std::size_t position,
                                                   const GremlinValue& object) {
  if (byCount == 0) return std::optional<GremlinValue>(object);
  const query::CompiledStep& by = call.traversal[call.index + 1 + position % byCount];
  return byValue(call.frame, by, call.frame.fresh(object), object);
}

bool sameElement(const GremlinValue& a, const GremlinValue& b) {
  if (const auto* va = a.getIf<ValueKind::kVertex>()) {
    const auto* vb = b.getIf<ValueKind::kVertex>();
    return vb != nullptr && va->id == vb->id;
  }
  if (const auto* ea = a.getIf<ValueKind::kEdge>()) {
    const auto* eb = b.getIf<ValueKind::kEdge>();
    return eb != nullptr && ea->id == eb->id;
  }
  return false;
}

// Whether two objects of the path are one vertex or one edge. Paths are short: every
// pair is compared, with no allocation.
bool pathRepeatsElement(const Traverser& traverser) {
  for (const query::PathNode* node = traverser.path().get(); node != nullptr;
       node = node->previous.get()) {
    for (const query::PathNode* earlier = node->previous.get(); earlier != nullptr;
         earlier = earlier->previous.get()) {
      if (sameElement(node->object, earlier->object)) return true;
    }
  }
  return false;
}

// tree(): an anonymous tree completes with one map; a named one fills its side
// effect and holds its traversers until all have arrived.
class TreeSlot final : public ParkedInput {
 public:
  void markPending(std::uint64_t index, std::uint64_t next) {
    index_ = index;
    next_ = next;
    pending_ = true;
  }
  ValueMap& tree() { return tree_; }
  void park(std::uint64_t index, std::uint64_t next, Traverser traverser) {
    index_ = index;
    next_ = next;
    parked_.push_back(std::move(traverser));
  }
  bool hasInput() const override { return pending_ || !parked_.empty(); }
  std::uint64_t stepIndex() const override { return index_; }
  Result<void> release(Frame& frame) override {
    if (pending_) {
      pending_ = false;
      ValueMap tree = std::exchange(tree_, ValueMap());
      return frame.push(frame.fresh(GremlinValue(std::move(tree))), next_);
    }
    auto parked = std::exchange(parked_, {});
    for (auto it = parked.rbegin(); it != parked.rend(); ++it) {
      KORVANE_TRY_VOID(frame.push(std::move(*it), next_));
    }
    return {};
  }

 private:
  bool pending_ = false;
  std::uint64_t index_ = 0;
  std::uint64_t next_ = 0;
  ValueMap tree_;
  std::vector<Traverser> parked_;
};

// The key texts of the popped traverser's path objects under tree's by(); none when
// a by() yields nothing for one of them.
Result<std::optional<std::vector<std::string>>> treeKeys(StepCall& call, std::uint32_t byCount) {
  const query::Path path = call.popped.traverser.pathValue();
  const GremlinValue* ownBy = nullptr;
  if (byCount == 0 && !call.step.args.empty()) {
    const auto* own = call.step.args[0].getIf<ValueKind::kPredicate>();
    if (own != nullptr && own->name == "by" && !own->args.empty()) ownBy = &own->args[0];
  }
  std::vector<std::string> keys;
  keys.reserve(path.objects.size());
  for (std::size_t j = 0; j < path.objects.size(); ++j) {
    const GremlinValue& object = path.objects[j];
    if (ownBy != nullptr) {
      storage::GraphStore* graph = call.frame.hasGraph() ? &call.frame.graph() : nullptr;
      auto text = byArgumentKeyText(graph, call.frame.txn, object, ownBy);
      if (!text) return fail(text.error());
      keys.push_back(std::move(*text));
      continue;
    }
    if (byCount > 0) {
      const query::CompiledStep& by = call.traversal[call.index + 1 + j % byCount];
      // The label token keys values that are no element by their own key text.
      if (!by.step->args.empty() && query::isLabelArgument(by.step->args[0]) &&
          !elementOf(object)) {
        keys.push_back(valueToKeyText(object));
        continue;
      }
    }
    auto value = rotatedByValue(call, byCount, j, object);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::vector<std::string>>();
    keys.push_back(valueToKeyText(**value));
  }
  return std::optional<std::vector<std::string>>(std::move(keys));
}

}  // namespace

Result<void> pathStep(StepCall& call) {
  const std::uint32_t byCount = followingByCount(call.traversal, call.index);
  Traverser& traverser = call.popped.traverser;
  query::Path path = traverser.pathValue();
  if (byCount > 0) {
    for (std::size_t j = 0; j < path.objects.size(); ++j) {
      auto value = rotatedByValue(call, byCount, j, path.objects[j]);
      if (!value) return fail(value.error());
      if (!*value) return {};
      path.objects[j] = std::move(**value);
    }
  }
  Traverser out = traverser.withValue(GremlinValue(std::move(path)));
  return call.frame.push(std::move(out), call.index + 1 + byCount);
}

Result<void> simplePathStep(StepCall& call) {
  if (pathRepeatsElement(call.popped.traverser)) return {};
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

Result<void> cyclicPathStep(StepCall& call) {
  if (!pathRepeatsElement(call.popped.traverser)) return {};
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

Result<void> treeStep(StepCall& call) {
  const std::uint32_t byCount = followingByCount(call.traversal, call.index);
  const std::uint64_t next = call.index + 1 + byCount;
  const std::string* name = nullptr;
  if (!call.step.args.empty() && call.step.args[0].is(ValueKind::kString)) {
    name = &call.step.args[0].asString();
  }
  auto& slot = call.frame.parked<TreeSlot>(call.compiled);
  if (call.popped.isMarker) {
    // Nothing reached the step: an anonymous tree completes empty; a named one has
    // nothing to let through.
    if (name == nullptr) slot.markPending(call.index, next);
    return {};
  }
  if (call.popped.traverser.pathLength() > 0) {
    auto keys = treeKeys(call, byCount);
    if (!keys) return fail(keys.error());
    if (!*keys) return {};
    ensureMapKey(name ? sideEffects(call.frame).trees[*name] : slot.tree(), **keys);
  }
  if (name == nullptr) {
    slot.markPending(call.index, next);
    return {};
  }
  slot.park(call.index, next, std::move(call.popped.traverser));
  return {};
}

Result<void> subgraphStep(StepCall& call) {
  Frame& frame = call.frame;
  const auto& args = call.step.args;
  const auto* edge = call.popped.traverser.value.getIf<ValueKind::kEdge>();
  if (edge != nullptr && !args.empty() && args[0].is(ValueKind::kString)) {
    if (!frame.hasGraph()) return fail(Error::NoDatabaseSelected);
    SubgraphRecord& record = sideEffects(frame).subgraphs[args[0].asString()];
    if (record.edgeIds.insert(edge->id).second) record.edges.emplace_back(*edge);
    for (std::uint64_t id : {edge->outVId, edge->inVId}) {
      if (record.vertexIds.contains(id)) continue;
      auto stored = frame.graph().getVertex(frame.txn, id);
      if (!stored) {
        // A missing endpoint is asked for again by a later edge.
        if (stored.error() == Error::NotFound) continue;
        return fail(stored.error());
      }
      record.vertexIds.insert(id);
      query::Vertex vertex;
      vertex.id = id;
      vertex.label = std::string(query::skipTextMarker(stored->label));
      record.vertices.emplace_back(std::move(vertex));
    }
  }
  frame.parkAtBarrier(call.compiled, std::move(call.popped.traverser));
  return {};
}

}  // namespace korvane::exec::steps
