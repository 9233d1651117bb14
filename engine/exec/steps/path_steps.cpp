// Path steps: path turns a traverser's history into a value (its by() modulators
// used in rotation), simplePath and cyclicPath filter on a repeated object (by()
// modulators in rotation too; each of the three reads the section between its
// from() and to() labels), tree
// folds paths into nested maps, and subgraph records the edges that pass it with
// their endpoints.

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/steps/side_effects.h"
#include "engine/exec/steps/tree_builder.h"
#include "engine/exec/value_keys.h"
#include "engine/values/nesting.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;
using values::ValueMap;

namespace {

// The value the by() step number j mod k (of the k after the step) gives for the
// path object; the object itself with no by() step.
Result<std::optional<GremlinValue>> rotatedByValue(StepCall& call, std::uint32_t byCount,
                                                   std::size_t position,
                                                   const GremlinValue& object) {
  if (byCount == 0) return std::optional<GremlinValue>(object);
  const gremlin::CompiledStep& by = call.traversal[call.index + 1 + position % byCount];
  return byValue(call.frame, by, call.frame.fresh(object), object);
}

// The modulators after a path-reading step: by() steps (path only; used in rotation,
// in the order written) and from()/to() naming the labels that bound the section of
// the path the step reads, in any order. A later from() or to() replaces an earlier.
struct PathModulators {
  // The step the traverser goes on to: the first one after the modulators.
  std::uint64_t next = 0;
  std::uint32_t byCount = 0;
  const std::string* from = nullptr;
  const std::string* to = nullptr;

  bool sectioned() const { return from != nullptr || to != nullptr; }
};

Result<PathModulators> pathModulators(const StepCall& call, bool takesBy) {
  PathModulators found;
  std::uint64_t i = call.index + 1;
  for (; i < call.traversal.size(); ++i) {
    const values::Step& step = *call.traversal[i].step;
    const gremlin::StepId id = call.traversal[i].id;
    if (takesBy && id == gremlin::StepId::kBy) {
      ++found.byCount;
      continue;
    }
    if (id != gremlin::StepId::kFrom && id != gremlin::StepId::kTo) break;
    if (step.args.size() != 1 || !step.args[0].is(ValueKind::kString)) {
      setErrorDetail(strCat(step.name, "() after ", call.step.name, "() takes one step label"));
      return fail(Error::UnsupportedGremlinArgument);
    }
    (id == gremlin::StepId::kFrom ? found.from : found.to) = &step.args[0].asString();
  }
  found.next = i;
  return found;
}

// The by() step that rotation number `position` uses, among by() steps that may be
// interleaved with from() and to().
const gremlin::CompiledStep& rotatingBy(const StepCall& call, std::uint32_t byCount,
                                        std::size_t position) {
  std::size_t wanted = position % byCount;
  for (std::uint64_t i = call.index + 1;; ++i) {
    if (call.traversal[i].id != gremlin::StepId::kBy) continue;
    if (wanted-- == 0) return call.traversal[i];
  }
}

bool carriesLabel(const values::LabelSet& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The first and last position (oldest object = 0) of the section between the LAST
// object labelled `from` and the LAST labelled `to`, each bound the path's own end
// when not given. A label no object carries is UnresolvedStepLabel; a to() object
// before the from() object is InvalidPathSection.
struct PathSection {
  std::size_t first = 0;
  std::size_t last = 0;
  bool empty = true;
};

Result<PathSection> pathSection(const Traverser& traverser, const PathModulators& modulators) {
  const std::size_t length = traverser.pathLength();
  std::optional<std::size_t> fromAt;
  std::optional<std::size_t> toAt;
  for (const exec::PathNode* node = traverser.path().get(); node != nullptr;
       node = node->previous.get()) {
    const std::size_t position = node->length - 1;
    if (modulators.from && !fromAt && carriesLabel(node->labels, *modulators.from))
      fromAt = position;
    if (modulators.to && !toAt && carriesLabel(node->labels, *modulators.to)) toAt = position;
  }
  if ((modulators.from && !fromAt) || (modulators.to && !toAt)) {
    setErrorDetail(strCat("no object of the path is labelled '",
                          modulators.from && !fromAt ? *modulators.from : *modulators.to, "'"));
    return fail(Error::UnresolvedStepLabel);
  }
  PathSection section;
  if (length == 0) return section;
  section.first = fromAt.value_or(0);
  section.last = toAt.value_or(length - 1);
  if (section.first > section.last) {
    setErrorDetail(strCat("the path reaches '", *modulators.to, "' before '", *modulators.from,
                          "': to() names a label before from()'s"));
    return fail(Error::InvalidPathSection);
  }
  section.empty = false;
  return section;
}

bool isElement(const GremlinValue& value) {
  return value.is(ValueKind::kVertex) || value.is(ValueKind::kEdge);
}

// Whether two path objects are one for simplePath and cyclicPath: an element by its
// kind and id, any other value by what it holds (numbers by value, as dedup() sees
// them), so a path that comes back to the same number or text is no simple path.
bool sameObject(const GremlinValue& a, const GremlinValue& b) {
  if (const auto* va = a.getIf<ValueKind::kVertex>()) {
    const auto* vb = b.getIf<ValueKind::kVertex>();
    return vb != nullptr && va->id == vb->id;
  }
  if (const auto* ea = a.getIf<ValueKind::kEdge>()) {
    const auto* eb = b.getIf<ValueKind::kEdge>();
    return eb != nullptr && ea->id == eb->id;
  }
  return !isElement(b) && distinctKeyText(a) == distinctKeyText(b);
}

// Remembers the objects seen so far by identity, for paths too long to compare pair
// by pair: one check stays linear.
class SeenObjects {
 public:
  // False when `object` was seen before.
  bool add(const GremlinValue& object) {
    if (const auto* vertex = object.getIf<ValueKind::kVertex>()) {
      return vertices_.insert(vertex->id).second;
    }
    if (const auto* edge = object.getIf<ValueKind::kEdge>()) return edges_.insert(edge->id).second;
    return others_.insert(distinctKeyText(object)).second;
  }

 private:
  std::unordered_set<std::uint64_t> vertices_;
  std::unordered_set<std::uint64_t> edges_;
  std::unordered_set<std::string> others_;
};

constexpr std::size_t kPairwiseLength = 32;

// Whether two objects at positions first..last of the path are one. Short paths
// compare every pair, with no allocation; long ones (a loop can make them very long)
// go through SeenObjects.
bool pathRepeatsObject(const Traverser& traverser, std::size_t first, std::size_t last) {
  if (traverser.pathLength() > kPairwiseLength) {
    SeenObjects seen;
    for (const exec::PathNode* node = traverser.path().get(); node != nullptr;
         node = node->previous.get()) {
      if (node->length - 1 > last) continue;
      if (node->length - 1 < first) break;
      if (!seen.add(node->object)) return true;
    }
    return false;
  }
  for (const exec::PathNode* node = traverser.path().get(); node != nullptr;
       node = node->previous.get()) {
    if (node->length - 1 > last) continue;
    if (node->length - 1 < first) break;
    for (const exec::PathNode* earlier = node->previous.get();
         earlier != nullptr && earlier->length - 1 >= first; earlier = earlier->previous.get()) {
      if (sameObject(node->object, earlier->object)) return true;
    }
  }
  return false;
}

// Whether two of `objects` are one.
bool repeatsObject(const std::vector<GremlinValue>& objects) {
  if (objects.size() > kPairwiseLength) {
    SeenObjects seen;
    for (const auto& object : objects) {
      if (!seen.add(object)) return true;
    }
    return false;
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (sameObject(objects[i], objects[j])) return true;
    }
  }
  return false;
}

// The same over the section the from() and to() modulators name, each object taken
// through the by() modulators in rotation when there are any (simplePath().by(label)
// calls two people one). None when a by() gives nothing for an object: the traverser
// is dropped, as every step that keys paths by by() drops it.
Result<std::optional<bool>> sectionRepeatsObject(StepCall& call, const PathModulators& modulators) {
  const Traverser& traverser = call.popped.traverser;
  std::size_t first = 0;
  std::size_t last = std::numeric_limits<std::size_t>::max();
  if (modulators.sectioned()) {
    auto section = pathSection(traverser, modulators);
    if (!section) return fail(section.error());
    if (section->empty) return std::optional<bool>(false);
    first = section->first;
    last = section->last;
  }
  if (modulators.byCount == 0) {
    return std::optional<bool>(pathRepeatsObject(traverser, first, last));
  }
  values::Path path = traverser.pathValue();
  std::vector<GremlinValue> keys;
  for (std::size_t j = first; j < path.objects.size() && j <= last; ++j) {
    const GremlinValue& object = path.objects[j];
    const gremlin::CompiledStep& by = rotatingBy(call, modulators.byCount, j - first);
    auto value = byValue(call.frame, by, call.frame.fresh(object), object);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<bool>();
    keys.push_back(std::move(**value));
  }
  return std::optional<bool>(repeatsObject(keys));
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
  TreeBuilder& tree() { return tree_; }
  Result<void> park(Frame& frame, std::uint64_t index, std::uint64_t next, Traverser traverser) {
    index_ = index;
    next_ = next;
    KORVANE_TRY_VOID(frame.hold(held, traverser.value));
    parked_.push_back(std::move(traverser));
    return {};
  }
  bool hasInput() const override { return pending_ || !parked_.empty(); }
  std::uint64_t stepIndex() const override { return index_; }
  Result<void> release(Frame& frame) override {
    if (pending_) {
      pending_ = false;
      auto value = tree_.value(frame.budget());
      // The builder lets go of what it kept before the tree is charged as pushed.
      tree_ = TreeBuilder();
      if (!value) return fail(value.error());
      return frame.push(freshInIteration(frame, std::move(*value)), next_);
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
  TreeBuilder tree_;
  std::vector<Traverser> parked_;
};

// The keys of the popped traverser's path objects under tree's by(); none when a
// by() yields nothing for one of them.
Result<std::optional<std::vector<GremlinValue>>> treeKeys(StepCall& call, std::uint32_t byCount,
                                                          values::HeldBytes& copied) {
  auto copy = call.frame.copyPath(call.popped.traverser, copied);
  if (!copy) return fail(copy.error());
  const values::Path path = std::move(*copy);
  const GremlinValue* ownBy = nullptr;
  const gremlin::CompiledTraversal* ownByTraversal = nullptr;
  if (byCount == 0 && !call.step.args.empty()) {
    // tree(by(x)): the call compiled to the one step by(x).
    const auto* own = call.step.args[0].getIf<ValueKind::kPredicate>();
    const gremlin::CompiledTraversal* called = call.compiled.argumentTraversal(0);
    if (own != nullptr && !own->args.empty() && called != nullptr && called->size() > 0 &&
        (*called)[0].id == gremlin::StepId::kBy) {
      ownBy = &own->args[0];
      ownByTraversal = (*called)[0].argumentTraversal(0);
    }
  }
  std::vector<GremlinValue> keys;
  keys.reserve(path.objects.size());
  for (std::size_t j = 0; j < path.objects.size(); ++j) {
    const GremlinValue& object = path.objects[j];
    if (ownBy != nullptr) {
      storage::GraphStore* graph = call.frame.hasGraph() ? &call.frame.graph() : nullptr;
      auto text = byArgumentKeyText(graph, call.frame.txn, object, ownBy, ownByTraversal);
      if (!text) return fail(text.error());
      keys.push_back(GremlinValue::ofString(std::move(*text)));
      continue;
    }
    if (byCount > 0) {
      const gremlin::CompiledStep& by = call.traversal[call.index + 1 + j % byCount];
      // The label token keys values that are no element by their own key text.
      if (!by.step->args.empty() && values::isLabelArgument(by.step->args[0]) &&
          !elementOf(object)) {
        keys.push_back(GremlinValue::ofString(valueToKeyText(object)));
        continue;
      }
    }
    auto value = rotatedByValue(call, byCount, j, object);
    if (!value) return fail(value.error());
    if (!*value) return std::optional<std::vector<GremlinValue>>();
    keys.push_back(std::move(**value));
  }
  return std::optional<std::vector<GremlinValue>>(std::move(keys));
}

}  // namespace

Result<void> pathStep(StepCall& call) {
  auto modulators = pathModulators(call, /*takesBy=*/true);
  if (!modulators) return fail(modulators.error());
  Traverser& traverser = call.popped.traverser;
  values::HeldBytes copied;
  auto copy = call.frame.copyPath(traverser, copied);
  if (!copy) return fail(copy.error());
  values::Path path = std::move(*copy);
  if (modulators->sectioned()) {
    auto section = pathSection(traverser, *modulators);
    if (!section) return fail(section.error());
    if (!section->empty) {
      // The section, and by() rotation starting again at its first object.
      const auto first = static_cast<std::ptrdiff_t>(section->first);
      const auto end = static_cast<std::ptrdiff_t>(section->last + 1);
      path.objects.erase(path.objects.begin() + end, path.objects.end());
      path.objects.erase(path.objects.begin(), path.objects.begin() + first);
      path.labels.erase(path.labels.begin() + end, path.labels.end());
      path.labels.erase(path.labels.begin(), path.labels.begin() + first);
    }
  }
  if (modulators->byCount > 0) {
    for (std::size_t j = 0; j < path.objects.size(); ++j) {
      const gremlin::CompiledStep& by = rotatingBy(call, modulators->byCount, j);
      auto value = byValue(call.frame, by, call.frame.fresh(path.objects[j]), path.objects[j]);
      if (!value) return fail(value.error());
      if (!*value) return {};
      path.objects[j] = std::move(**value);
    }
  }
  // Charged again as the path value is pushed.
  copied.clear();
  return call.frame.pushMapped(traverser, GremlinValue(std::move(path)), modulators->next);
}

Result<void> simplePathStep(StepCall& call) {
  auto modulators = pathModulators(call, /*takesBy=*/true);
  if (!modulators) return fail(modulators.error());
  auto repeats = sectionRepeatsObject(call, *modulators);
  if (!repeats) return fail(repeats.error());
  if (!*repeats || **repeats) return {};
  return call.frame.push(std::move(call.popped.traverser), modulators->next);
}

Result<void> cyclicPathStep(StepCall& call) {
  auto modulators = pathModulators(call, /*takesBy=*/true);
  if (!modulators) return fail(modulators.error());
  auto repeats = sectionRepeatsObject(call, *modulators);
  if (!repeats) return fail(repeats.error());
  if (!*repeats || !**repeats) return {};
  return call.frame.push(std::move(call.popped.traverser), modulators->next);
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
    // The tree nests one level per path object: a longer path makes a tree no run
    // may hold (engine/values/nesting.h), and building it would recurse as deep.
    if (call.popped.traverser.pathLength() > values::kMaxValueNesting) {
      return fail(Error::QueryResultTooLarge);
    }
    values::HeldBytes copied;
    auto keys = treeKeys(call, byCount, copied);
    if (!keys) return fail(keys.error());
    if (!*keys) return {};
    TreeBuilder& tree = name ? sideEffects(call.frame).trees[*name] : slot.tree();
    KORVANE_TRY_VOID(tree.addBranch(call.frame.budget(), **keys));
  }
  if (name == nullptr) {
    slot.markPending(call.index, next);
    return {};
  }
  return slot.park(call.frame, call.index, next, std::move(call.popped.traverser));
}

Result<void> subgraphStep(StepCall& call) {
  Frame& frame = call.frame;
  const auto& args = call.step.args;
  const auto* edge = call.popped.traverser.value.getIf<ValueKind::kEdge>();
  if (edge != nullptr && !args.empty() && args[0].is(ValueKind::kString)) {
    KORVANE_TRY_VOID(frame.requireGraph());
    SideEffectStore& store = sideEffects(frame);
    SubgraphRecord& record = store.subgraphs[args[0].asString()];
    if (!record.edgeIds.contains(edge->id)) {
      KORVANE_TRY_VOID(frame.hold(store.held, call.popped.traverser.value));
      record.edgeIds.insert(edge->id);
      record.edges.emplace_back(*edge);
    }
    for (std::uint64_t id : {edge->outVId, edge->inVId}) {
      if (record.vertexIds.contains(id)) continue;
      auto stored = frame.graph().getVertex(frame.txn, id);
      if (!stored) {
        // A missing endpoint is asked for again by a later edge.
        if (stored.error() == Error::NotFound) continue;
        return fail(stored.error());
      }
      values::Vertex vertex;
      vertex.id = id;
      vertex.label = std::string(values::skipTextMarker(stored->label));
      GremlinValue kept(std::move(vertex));
      KORVANE_TRY_VOID(frame.hold(store.held, kept));
      record.vertexIds.insert(id);
      record.vertices.push_back(std::move(kept));
    }
  }
  return frame.parkAtBarrier(call.compiled, std::move(call.popped.traverser));
}

}  // namespace korvane::exec::steps
