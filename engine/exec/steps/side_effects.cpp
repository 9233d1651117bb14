/*
 * Answers what a side-effect name or a by() modulator stands for. Name lookups run from scopeValue
 * through scopedValue to sideEffectValue, which reads the store shared by the query's frames and,
 * when nothing has been filed yet, searches the compiled query for a step declaring the name. That
 * search separates a declared but still empty side effect from an unknown name, which lets the
 * lookup go on to path labels. byValue and followingByCount serve the steps that fill the store:
 * one evaluates a modulator, the other tells how many to consume.
 */
#include "engine/exec/steps/side_effects.h"

#include <memory>
#include <utility>

#include "engine/exec/interpret_internal.h"
#include "engine/exec/map_columns.h"
#include "engine/exec/steps/group_table.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/value_keys.h"
#include "engine/values/step.h"

namespace korvane::exec {

using values::GremlinValue;
using values::ValueKind;

SideEffectStore& sideEffects(Frame& frame) {
  auto& store = frame.shared.sideEffects;
  if (!store) store = std::make_shared<SideEffectStore>();
  return *store;
}

// Defined here, where group_table.h is included: the header only forward-declares GroupTable, and
// destroying the unique_ptr entries of groups needs the complete type.
SideEffectStore::SideEffectStore() = default;
SideEffectStore::~SideEffectStore() = default;

namespace {

// The name a side-effect step gives its side effect: its first text argument
// (aggregate(local, 'x') and aggregate(global, 'x') name it second).
const std::string* declaredName(const gremlin::CompiledStep& step) {
  const auto& args = step.step->args;
  std::size_t at = 0;
  // Two arguments are required, so aggregate('local') still names a side effect called local,
  // while aggregate(local, 'x') names x.
  if (step.id == gremlin::StepId::kAggregate && args.size() == 2 &&
      args[0].is(ValueKind::kString) &&
      (args[0].asString() == "local" || args[0].asString() == "global")) {
    at = 1;
  }
  if (at >= args.size() || !args[at].is(ValueKind::kString)) return nullptr;
  return &args[at].asString();
}

// The step of `traversal` (or of one nested in it) that declares side effect `name`.
const gremlin::CompiledStep* declaringStep(const gremlin::CompiledTraversal& traversal,
                                           std::string_view name, int depth = 0) {
  // Bounds the recursion: the root is depth 0, and a name declared more than 64 levels down counts
  // as undeclared.
  if (depth > 64) return nullptr;
  using gremlin::StepId;
  // A step is tested before the traversals nested in it, and the first match wins. When two steps
  // share a name, the earlier one decides which empty value is given.
  for (const auto& compiled : traversal.compiled) {
    const StepId step = compiled.id;
    if (step == StepId::kAggregate || step == StepId::kStore || step == StepId::kGroup ||
        step == StepId::kGroupCount || step == StepId::kTree || step == StepId::kSubgraph) {
      const std::string* declared = declaredName(compiled);
      if (declared != nullptr && *declared == name) return &compiled;
    }
    for (const auto& child : compiled.argumentTraversals) {
      if (!child) continue;
      if (const auto* found = declaringStep(*child, name, depth + 1)) return found;
    }
    // These traversals are held apart from the arguments, so a side effect declared only inside
    // one of them is found by this loop alone.
    for (const auto* nested : {compiled.body.get(), compiled.until.get(), compiled.aux.get()}) {
      if (nested == nullptr) continue;
      if (const auto* found = declaringStep(*nested, name, depth + 1)) return found;
    }
  }
  return nullptr;
}

}  // namespace

Result<std::optional<GremlinValue>> sideEffectValue(Frame& frame, std::string_view name) {
  SideEffectStore& store = sideEffects(frame);
  const std::string key(name);
  // Uses find rather than operator[], because an entry created by reading would hide the same name
  // in the maps tried below.
  if (auto it = store.collections.find(key); it != store.collections.end()) {
    return std::optional<GremlinValue>(GremlinValue::ofList(it->second));
  }
  if (auto it = store.subgraphs.find(key); it != store.subgraphs.end()) {
    return std::optional<GremlinValue>(
        buildVerticesEdgesMap(it->second.vertices, it->second.edges));
  }
  if (auto it = store.trees.find(key); it != store.trees.end()) {
    auto value = it->second.value(frame.budget());
    if (!value) return fail(value.error());
    return std::optional<GremlinValue>(std::move(*value));
  }
  if (auto it = store.groups.find(key); it != store.groups.end()) {
    auto value = it->second->value(frame);
    if (!value) return fail(value.error());
    return std::optional<GremlinValue>(std::move(*value));
  }
  // The null goes in first, so a failed search is remembered too: a thousand traversers selecting
  // a plain path label cost one walk of the query.
  auto [known, added] = store.declarations.try_emplace(key, nullptr);
  if (added && frame.shared.root != nullptr)
    known->second = declaringStep(*frame.shared.root, name);
  const gremlin::CompiledStep* declared = known->second;
  if (declared == nullptr) return std::optional<GremlinValue>();
  if (declared->id == gremlin::StepId::kAggregate || declared->id == gremlin::StepId::kStore) {
    return std::optional<GremlinValue>(GremlinValue::ofList({}));
  }
  if (declared->id == gremlin::StepId::kSubgraph)
    return std::optional<GremlinValue>(buildVerticesEdgesMap({}, {}));
  // Only group, groupCount and tree are left here, as declaringStep matches no other kinds.
  return std::optional<GremlinValue>(GremlinValue(values::ValueMap()));
}

Result<std::optional<ScopedValue>> scopedValue(Frame& frame, const exec::Traverser& traverser,
                                               std::string_view key, Pop pop) {
  using Found = std::optional<ScopedValue>;
  if (const auto* map = traverser.value.getIf<ValueKind::kMap>()) {
    // A map without the key does not end the lookup; it falls through to side effects and labels.
    if (const GremlinValue* entry = map->find(key)) return Found(ScopedValue{*entry, false});
  }
  auto effect = sideEffectValue(frame, key);
  if (!effect) return fail(effect.error());
  // A declared side effect counts even while empty: with aggregate('x') in the query and nothing
  // collected, x reads as an empty list, not as a label x.
  if (*effect) return Found(ScopedValue{std::move(**effect), true});
  if (auto labelled = labelledValue(traverser, key, pop)) {
    return Found(ScopedValue{std::move(*labelled), false});
  }
  return Found();
}

Result<std::optional<GremlinValue>> scopeValue(Frame& frame, const exec::Traverser& traverser,
                                               std::string_view key, Pop pop) {
  auto found = scopedValue(frame, traverser, key, pop);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<GremlinValue>();
  return std::optional<GremlinValue>(std::move((*found)->value));
}

namespace steps {

std::uint32_t followingByCount(const gremlin::CompiledTraversal& traversal, std::uint64_t index) {
  std::uint32_t count = 0;
  // Stops at the first other step: for group().by().by().count().by() the result is 2. Callers cap
  // the count and continue at index + 1 + count.
  for (std::uint64_t i = index + 1; i < traversal.size(); ++i) {
    if (traversal[i].id != gremlin::StepId::kBy) break;
    ++count;
  }
  return count;
}

Result<std::optional<GremlinValue>> byValue(Frame& frame, const gremlin::CompiledStep& by,
                                            const exec::Traverser& traverser,
                                            const GremlinValue& value) {
  const auto& args = by.step->args;
  if (args.empty()) return std::optional<GremlinValue>(value);
  const GremlinValue& argument = args[0];
  // keys and values name columns, not the values() step.
  if (auto which = columnOf(argument)) return columnValue(value, *which);
  // The child starts from `value`, which need not be the traverser's own. Only its first result is
  // kept, so by(out()) over three neighbours gives one.
  if (const gremlin::CompiledTraversal* child = by.argumentTraversal(0)) {
    std::vector<exec::Traverser> inputs;
    inputs.push_back(traverser.withValue(value));
    auto results = runChild(frame, *child, std::move(inputs));
    if (!results) return fail(results.error());
    if (results->empty()) return std::optional<GremlinValue>();
    return std::optional<GremlinValue>(std::move(results->front().value));
  }
  if (values::isLabelArgument(argument)) {
    auto element = elementOf(value);
    // A value that is no element gives none here; groupKey handles that case before calling,
    // keying such a value by itself.
    if (!element) return std::optional<GremlinValue>();
    return std::optional<GremlinValue>(GremlinValue::ofString(*element->label));
  }
  if (argument.is(ValueKind::kString)) {
    // Tested before the graph is required, so by('name') on a number gives none even in a query
    // without a graph.
    if (!elementOf(value)) return std::optional<GremlinValue>();
    KORVANE_TRY_VOID(frame.requireGraph());
    return readElementProperty(frame.graph(), frame.txn, value, argument.asString());
  }
  // An argument of any other kind acts like an empty by().
  return std::optional<GremlinValue>(value);
}

}  // namespace steps
}  // namespace korvane::exec
