// Element map steps: valueMap, elementMap and propertyMap turn one vertex or edge
// into one map of its stored properties. Values of other kinds are dropped.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/steps/side_effects.h"

namespace korvane::exec::steps {

using query::GremlinValue;
using query::ValueKind;
using query::ValueMap;

namespace {

// The text arguments of the step: the keys it is restricted to (none: every key).
std::vector<std::string_view> keyFilter(const query::Step& step) {
  std::vector<std::string_view> keys;
  for (const auto& arg : step.args) {
    if (arg.is(ValueKind::kString)) keys.push_back(arg.asString());
  }
  return keys;
}

bool passes(const std::vector<std::string_view>& filter, std::string_view key) {
  return filter.empty() || std::find(filter.begin(), filter.end(), key) != filter.end();
}

// The number of by() and with() steps after valueMap, which it consumes.
std::uint32_t followingModulators(const StepCall& call) {
  std::uint32_t count = 0;
  for (std::uint64_t i = call.index + 1; i < call.traversal.size(); ++i) {
    const std::string& name = call.traversal[i].step->name;
    if (name != "by" && name != "with") break;
    ++count;
  }
  return count;
}

// tokens, written as a text, bare or as WithOptions.tokens.
bool namesTokens(const GremlinValue& value) {
  if (value.is(ValueKind::kString)) return value.asString() == "tokens";
  if (const auto* call = value.getIf<ValueKind::kPredicate>()) return call->name == "tokens";
  if (const auto* bytecode = value.getIf<ValueKind::kBytecode>()) {
    const auto& steps = (*bytecode)->steps;
    return !steps.empty() && steps.back().name == "tokens";
  }
  return false;
}

GremlinValue endpointMap(std::uint64_t id, const std::optional<std::string>& label) {
  ValueMap map;
  map.insert("id", GremlinValue::ofLong(static_cast<std::int64_t>(id)));
  if (label) map.insert("label", GremlinValue::ofString(*label));
  return GremlinValue(std::move(map));
}

}  // namespace

Result<void> valueMapStep(StepCall& call) {
  Frame& frame = call.frame;
  const GremlinValue& value = call.popped.traverser.value;
  auto element = elementOf(value);
  if (!element) return {};
  if (!frame.hasGraph()) return fail(Error::NoDatabaseSelected);
  bool tokens = false;
  for (const auto& arg : call.step.args) {
    if (arg.is(ValueKind::kBoolean)) tokens = tokens || arg.asBool();
  }
  const std::uint32_t modulators = followingModulators(call);
  const query::CompiledStep* by = nullptr;
  for (std::uint32_t i = 0; i < modulators; ++i) {
    const query::CompiledStep& step = call.traversal[call.index + 1 + i];
    if (step.step->name == "by" && by == nullptr) by = &step;
    // with(WithOptions.tokens) asks for the tokens as valueMap(true) does.
    if (step.step->name == "with" && !step.step->args.empty() && namesTokens(step.step->args[0])) {
      tokens = true;
    }
  }
  const auto filter = keyFilter(call.step);
  ValueMap map;
  if (tokens) {
    map.insert("t.id", GremlinValue::ofLong(static_cast<std::int64_t>(element->id)));
    map.insert("t.label", GremlinValue::ofString(*element->label));
  }
  auto keys = propertyKeys(frame.graph(), frame.txn, *element);
  if (!keys) return fail(keys.error());
  for (auto& key : *keys) {
    if (!passes(filter, key)) continue;
    auto property = readElementProperty(frame.graph(), frame.txn, value, key);
    if (!property) return fail(property.error());
    if (!*property) continue;
    GremlinValue entry = GremlinValue::ofList({std::move(**property)});
    if (by != nullptr) {
      // by() rewrites each property's list (by(unfold()) gives the plain value).
      auto mapped = byValue(frame, *by, call.popped.traverser, entry);
      if (!mapped) return fail(mapped.error());
      if (!*mapped) continue;
      entry = std::move(**mapped);
    }
    map.insert(std::move(key), std::move(entry));
  }
  return frame.push(frame.derive(call.popped.traverser, GremlinValue(std::move(map))),
                    call.index + 1 + modulators);
}

Result<void> elementMapStep(StepCall& call) {
  Frame& frame = call.frame;
  const GremlinValue& value = call.popped.traverser.value;
  auto element = elementOf(value);
  if (!element) return {};
  if (!frame.hasGraph()) return fail(Error::NoDatabaseSelected);
  ValueMap map;
  map.insert("t.id", GremlinValue::ofLong(static_cast<std::int64_t>(element->id)));
  map.insert("t.label", GremlinValue::ofString(*element->label));
  if (const auto* edge = value.getIf<ValueKind::kEdge>()) {
    map.insert("IN", endpointMap(edge->inVId, edge->inVLabel));
    map.insert("OUT", endpointMap(edge->outVId, edge->outVLabel));
    map.insert("weight", GremlinValue::ofDouble(edge->weight));
    map.insert("timestamp", GremlinValue::ofLong(edge->timestamp));
  }
  auto keys = propertyKeys(frame.graph(), frame.txn, *element);
  if (!keys) return fail(keys.error());
  for (auto& key : *keys) {
    auto property = readElementProperty(frame.graph(), frame.txn, value, key);
    if (!property) return fail(property.error());
    if (*property) map.insert(std::move(key), std::move(**property));
  }
  return frame.push(frame.derive(call.popped.traverser, GremlinValue(std::move(map))),
                    call.index + 1);
}

Result<void> propertyMapStep(StepCall& call) {
  Frame& frame = call.frame;
  const GremlinValue& value = call.popped.traverser.value;
  auto element = elementOf(value);
  if (!element) return {};
  if (!frame.hasGraph()) return fail(Error::NoDatabaseSelected);
  const auto filter = keyFilter(call.step);
  ValueMap map;
  auto keys = propertyKeys(frame.graph(), frame.txn, *element);
  if (!keys) return fail(keys.error());
  for (auto& key : *keys) {
    if (!passes(filter, key)) continue;
    auto property = readElementProperty(frame.graph(), frame.txn, value, key);
    if (!property) return fail(property.error());
    if (!*property) continue;
    query::VertexProperty entry;
    entry.key = key;
    entry.value = std::move(**property);
    entry.number = element->id;
    entry.extra = *element->label;
    if (const auto* edge = value.getIf<ValueKind::kEdge>()) entry.ownerEdge = *edge;
    map.insert(std::move(key), GremlinValue::ofList({GremlinValue(std::move(entry))}));
  }
  return frame.push(call.popped.traverser.withValue(GremlinValue(std::move(map))), call.index + 1);
}

}  // namespace korvane::exec::steps
