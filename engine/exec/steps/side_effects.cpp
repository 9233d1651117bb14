#include "engine/exec/steps/side_effects.h"

#include <memory>
#include <utility>

#include "engine/exec/interpret_internal.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/value_keys.h"
#include "engine/values/step.h"

namespace korvane::exec {

using query::GremlinValue;
using query::ValueKind;

SideEffectStore& sideEffects(Frame& frame) {
  auto& store = frame.shared.sideEffects;
  if (!store) store = std::make_shared<SideEffectStore>();
  return *store;
}

std::optional<GremlinValue> sideEffectValue(Frame& frame, std::string_view name) {
  SideEffectStore& store = sideEffects(frame);
  const std::string key(name);
  if (auto it = store.collections.find(key); it != store.collections.end()) {
    return GremlinValue::ofList(it->second);
  }
  if (auto it = store.subgraphs.find(key); it != store.subgraphs.end()) {
    return buildVerticesEdgesMap(it->second.vertices, it->second.edges);
  }
  if (auto it = store.trees.find(key); it != store.trees.end()) return GremlinValue(it->second);
  return std::nullopt;
}

namespace steps {

std::uint32_t followingByCount(const query::CompiledTraversal& traversal, std::uint64_t index) {
  std::uint32_t count = 0;
  for (std::uint64_t i = index + 1; i < traversal.size(); ++i) {
    if (traversal[i].step->name != "by") break;
    ++count;
  }
  return count;
}

Result<std::optional<GremlinValue>> byValue(Frame& frame, const query::CompiledStep& by,
                                            const query::Traverser& traverser,
                                            const GremlinValue& value) {
  const auto& args = by.step->args;
  if (args.empty()) return std::optional<GremlinValue>(value);
  const GremlinValue& argument = args[0];
  if (const query::CompiledTraversal* child = by.argumentTraversal(0)) {
    std::vector<query::Traverser> inputs;
    inputs.push_back(traverser.withValue(value));
    auto results = runChild(frame, *child, std::move(inputs));
    if (!results) return fail(results.error());
    if (results->empty()) return std::optional<GremlinValue>();
    return std::optional<GremlinValue>(std::move(results->front().value));
  }
  if (query::isLabelArgument(argument)) {
    auto element = elementOf(value);
    if (!element) return std::optional<GremlinValue>();
    return std::optional<GremlinValue>(GremlinValue::ofString(*element->label));
  }
  if (argument.is(ValueKind::kString)) {
    if (!elementOf(value)) return std::optional<GremlinValue>();
    if (!frame.hasGraph()) return fail(Error::NoDatabaseSelected);
    return readElementProperty(frame.graph(), frame.txn, value, argument.asString());
  }
  return std::optional<GremlinValue>(value);
}

}  // namespace steps
}  // namespace korvane::exec
