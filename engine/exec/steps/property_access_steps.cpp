// Property access steps: `values` and `properties` read the stored properties of a
// vertex or an edge, `id` and `label` the identity the element value carries, and
// `value`, `key` and `element` take apart a property that `properties` produced.
// A traverser whose value is of another kind is dropped, never an error.

#include "engine/exec/steps/property_access_steps.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/dassert.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/predicates.h"
#include "engine/exec/steps/handlers.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;

namespace {

// The working list runs its last entry first: turned round, what one pass pushed
// continues in the order it was pushed.
void continueInPushOrder(Frame& frame, std::size_t mark) {
  std::reverse(frame.workList.begin() + static_cast<std::ptrdiff_t>(mark), frame.workList.end());
}

// The popped traverser goes on with a new value (its path extended by it).
// A traverser following the popped one goes on with a new value, its path extended.
Result<void> pushCopyWith(StepCall& call, GremlinValue value) {
  return call.frame.push(call.frame.derive(call.popped.traverser, std::move(value)),
                         call.index + 1);
}

}  // namespace

Result<std::optional<GremlinValue>> storedToValue(storage::GraphStore& graph,
                                                  storage::Transaction txn,
                                                  const storage::PropertyValue& stored) {
  auto value = korvane::exec::propertyToValue(graph, txn, stored);
  if (!value) return fail(value.error());
  if (value->is(ValueKind::kString)) {
    std::string_view text = value->asString();
    std::string_view bare = values::skipTextMarker(text);
    if (bare.size() != text.size()) *value = GremlinValue::ofString(std::string(bare));
  }
  return std::optional<GremlinValue>(std::move(*value));
}

std::optional<ElementRef> elementOf(const GremlinValue& value) {
  if (const auto* vertex = value.getIf<ValueKind::kVertex>()) {
    return ElementRef{true, vertex->id, &vertex->label};
  }
  if (const auto* edge = value.getIf<ValueKind::kEdge>()) {
    return ElementRef{false, edge->id, &edge->label};
  }
  return std::nullopt;
}

Result<std::optional<storage::PropertyValue>> readStoredProperty(storage::GraphStore& graph,
                                                                 storage::Transaction txn,
                                                                 const ElementRef& element,
                                                                 std::string_view key) {
  if (element.isVertex) return graph.getVertexProperty(txn, element.id, key);
  return graph.getEdgeProperty(txn, element.id, key);
}

Result<storage::StoreIteratorPtr<std::string>> openPropertyKeys(storage::GraphStore& graph,
                                                                storage::Transaction txn,
                                                                const ElementRef& element) {
  if (element.isVertex) return graph.vertexPropertyKeys(txn, element.id);
  return graph.edgePropertyKeys(txn, element.id);
}

Result<std::vector<std::string>> propertyKeys(storage::GraphStore& graph, storage::Transaction txn,
                                              const ElementRef& element) {
  auto opened = openPropertyKeys(graph, txn, element);
  if (!opened) return fail(opened.error());
  std::vector<std::string> keys;
  for (;;) {
    auto next = (*opened)->next();
    if (!next) return fail(next.error());
    if (!next->has_value()) return keys;
    keys.push_back(std::move(**next));
  }
}

Result<std::optional<GremlinValue>> readElementProperty(storage::GraphStore& graph,
                                                        storage::Transaction txn,
                                                        const GremlinValue& element,
                                                        std::string_view key) {
  auto identity = elementOf(element);
  if (!identity) return std::optional<GremlinValue>();
  auto stored = readStoredProperty(graph, txn, *identity, key);
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return std::optional<GremlinValue>();
  return storedToValue(graph, txn, **stored);
}

Result<void> forEachProperty(storage::GraphStore& graph, storage::Transaction txn,
                             const ElementRef& element, std::span<const std::string_view> keys,
                             const PropertyVisitor& visit) {
  auto stored = propertyKeys(graph, txn, element);
  if (!stored) return fail(stored.error());
  for (std::string& key : *stored) {
    if (!keys.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    auto property = readStoredProperty(graph, txn, element, key);
    if (!property) return fail(property.error());
    if (!property->has_value()) continue;
    auto value = storedToValue(graph, txn, **property);
    if (!value) return fail(value.error());
    if (!value->has_value()) continue;
    KORVANE_TRY_VOID(visit(std::move(key), std::move(**value)));
  }
  return {};
}

GremlinValue propertyOf(const GremlinValue& element, std::string key, GremlinValue value) {
  auto identity = elementOf(element);
  KORVANE_DASSERT(identity.has_value());
  values::VertexProperty property;
  property.key = std::move(key);
  property.value = std::move(value);
  property.number = identity->id;
  property.extra = *identity->label;
  if (const auto* edge = element.getIf<ValueKind::kEdge>()) property.ownerEdge = *edge;
  return GremlinValue(std::move(property));
}

Result<void> valuesStep(StepCall& call) {
  Frame& frame = call.frame;
  const GremlinValue& element = call.popped.traverser.value;
  auto identity = elementOf(element);
  if (!identity) return {};
  KORVANE_TRY_VOID(frame.requireGraph());
  storage::GraphStore& graph = frame.graph();

  // A vertex's property goes through the query's reader for its key.
  auto readValue = [&](const std::string& key) -> Result<std::optional<GremlinValue>> {
    if (identity->isVertex) {
      auto reader = frame.propertyReader(key);
      if (!reader) return fail(reader.error());
      if (*reader != nullptr) {
        auto stored = (*reader)->read(identity->id);
        if (!stored) return fail(stored.error());
        if (!stored->has_value()) return std::optional<GremlinValue>();
        return storedToValue(graph, frame.txn, **stored);
      }
    }
    return readElementProperty(graph, frame.txn, element, key);
  };
  auto pushValue = [&](const std::string& key) -> Result<void> {
    auto value = readValue(key);
    if (!value) return fail(value.error());
    if (!value->has_value()) return {};
    return frame.push(frame.derive(call.popped.traverser, std::move(**value)), call.index + 1);
  };

  const std::size_t mark = frame.workList.size();
  if (!call.step.args.empty()) {
    // Only text arguments are keys; with none there is nothing to read (no fallback
    // to every key). A key named twice is read twice.
    for (const auto& arg : call.step.args) {
      if (arg.is(ValueKind::kString)) KORVANE_TRY_VOID(pushValue(arg.asString()));
    }
  } else {
    auto keys = propertyKeys(graph, frame.txn, *identity);
    if (!keys) return fail(keys.error());
    for (const auto& key : *keys) KORVANE_TRY_VOID(pushValue(key));
  }
  continueInPushOrder(frame, mark);
  return {};
}

Result<void> propertiesStep(StepCall& call) {
  Frame& frame = call.frame;
  const GremlinValue& element = call.popped.traverser.value;
  auto identity = elementOf(element);
  if (!identity) return {};
  KORVANE_TRY_VOID(frame.requireGraph());
  storage::GraphStore& graph = frame.graph();

  // Text arguments filter the keys; with none, every key passes.
  std::vector<std::string_view> wanted;
  for (const auto& arg : call.step.args) {
    if (arg.is(ValueKind::kString)) wanted.push_back(arg.asString());
  }
  const std::size_t mark = frame.workList.size();
  KORVANE_TRY_VOID(forEachProperty(
      graph, frame.txn, *identity, wanted, [&](std::string key, GremlinValue value) {
        return pushCopyWith(call, propertyOf(element, std::move(key), std::move(value)));
      }));
  continueInPushOrder(frame, mark);
  return {};
}

Result<void> propertyValueStep(StepCall& call) {
  const auto* property = call.popped.traverser.value.getIf<ValueKind::kVertexProperty>();
  if (property == nullptr) return {};
  GremlinValue value = *property->value;
  return continueWith(call, std::move(value));
}

Result<void> propertyKeyStep(StepCall& call) {
  const auto* property = call.popped.traverser.value.getIf<ValueKind::kVertexProperty>();
  if (property == nullptr) return {};
  return continueWith(call, GremlinValue::ofString(property->key));
}

Result<void> propertyElementStep(StepCall& call) {
  const auto* property = call.popped.traverser.value.getIf<ValueKind::kVertexProperty>();
  if (property == nullptr) return {};
  // A property of an edge leads back to that edge, never to a vertex that happens
  // to share the edge's id.
  if (property->ownerEdge) return continueWith(call, GremlinValue(*property->ownerEdge));
  values::Vertex vertex;
  vertex.id = property->number;
  vertex.label = property->extra;
  return continueWith(call, GremlinValue(std::move(vertex)));
}

Result<void> idStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  // A vertex property has an id of its own; an edge property has none.
  if (const auto* property = value.getIf<ValueKind::kVertexProperty>()) {
    if (property->ownerEdge) return {};
    return continueWith(
        call, GremlinValue::ofString(values::vertexPropertyId(property->number, property->key)));
  }
  auto identity = elementOf(value);
  if (!identity) return {};
  // Ids are unsigned; the long keeps their 64 bits.
  return continueWith(call, GremlinValue::ofLong(static_cast<std::int64_t>(identity->id)));
}

Result<void> labelStep(StepCall& call) {
  // A vertex property's label is its key.
  if (const auto* property = call.popped.traverser.value.getIf<ValueKind::kVertexProperty>()) {
    if (property->ownerEdge) return {};
    return continueWith(call, GremlinValue::ofString(property->key));
  }
  auto identity = elementOf(call.popped.traverser.value);
  if (!identity) return {};
  return continueWith(call, GremlinValue::ofString(*identity->label));
}

}  // namespace korvane::exec::steps
