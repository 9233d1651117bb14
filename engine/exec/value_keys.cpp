/*
 * Turns runtime values into map key text, stored property values, edges and reduced numbers. For a
 * by() argument, byArgumentKeyText chooses between an element's label, a stored property and the
 * value itself; the property route goes through elementPropertyKeyText, which falls back on
 * valueToKeyText when the property gives no usable text. The remaining functions encode values for
 * storage, turn a completed pending edge into a stored one, and reduce a list according to the
 * step that asked for it.
 */
#include "engine/exec/value_keys.h"

#include <cmath>
#include <limits>

#include "base/checked_math.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "engine/exec/executor_log.h"
#include "engine/exec/number_reducer.h"
#include "engine/exec/step_shapes.h"
#include "engine/exec/stored_edge.h"
#include "engine/exec/symbolic_forms.h"
#include "engine/gremlin/step_id.h"
#include "engine/gremlin/step_registry.h"
#include "engine/values/step.h"

namespace korvane::exec {

using storage::PropertyKind;
using storage::PropertyValue;
using values::GremlinValue;
using values::ValueKind;

// A string serves as the key directly; any other key is handed over as a value together with its
// text.
void insertValueKey(values::ValueMap& map, GremlinValue key, GremlinValue value) {
  if (key.is(ValueKind::kString)) {
    map.insert(std::move(key.get<ValueKind::kString>()), std::move(value));
    return;
  }
  // Computed in its own statement because the call below moves key away, and the order in which
  // call arguments are evaluated is not fixed.
  std::string text = valueToKeyText(key);
  map.appendKeyed(std::move(key), std::move(text), std::move(value));
}

std::string propertyToText(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::kNull: return "null";
    case PropertyKind::kString:
    // The bytes come out as stored, including a text marker if there is one;
    // elementPropertyKeyText strips the marker from strings itself.
    case PropertyKind::kSymbolic: return value.bytes();
    case PropertyKind::kInteger:
    case PropertyKind::kLong: return strCat(value.asInt());
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: return doubleText(value.asDouble());
    case PropertyKind::kBoolean: return value.asBool() ? "true" : "false";
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: return strCat(value.asId());
  }
  return "null";
}

Result<std::string> elementPropertyKeyText(storage::GraphStore& graph, storage::Transaction txn,
                                           const GremlinValue& value, std::string_view key) {
  // Starts as a success holding no property, so that either branch below can assign the store's
  // answer.
  Result<std::optional<PropertyValue>> stored = std::optional<PropertyValue>();
  if (const auto* vertex = value.getIf<ValueKind::kVertex>()) {
    stored = graph.getVertexProperty(txn, vertex->id, key);
  } else if (const auto* edge = value.getIf<ValueKind::kEdge>()) {
    stored = graph.getEdgeProperty(txn, edge->id, key);
  } else {
    return valueToKeyText(value);
  }
  // Two layers are checked in turn: a failed read is passed to the caller, while a property the
  // element lacks falls back to the key text of the element.
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return valueToKeyText(value);
  const PropertyValue& property = **stored;
  switch (property.kind()) {
    case PropertyKind::kString: return std::string(values::skipTextMarker(property.bytes()));
    case PropertyKind::kInteger:
    case PropertyKind::kLong:
    case PropertyKind::kFloat:
    case PropertyKind::kDouble:
    case PropertyKind::kBoolean: return propertyToText(property);
    // Null, symbolic and id properties are not used as key text; the element's own text stands in
    // for them.
    default: return valueToKeyText(value);
  }
}

namespace {

// __.label(): the parser keeps the leading argument-less "__" step, which passes
// its traverser on unchanged. Read from the compiled form, whose step ids were set
// when the query was compiled.
bool isLabelTraversal(const gremlin::CompiledTraversal* traversal) {
  if (traversal == nullptr) return false;
  std::size_t first = 0;
  while (first < traversal->size() && (*traversal)[first].step->args.empty() &&
         (*traversal)[first].id == gremlin::StepId::kAnonymous) {
    ++first;
  }
  // For __.label() the loop stops at 1 and 2 - 1 == 1 holds; one more step after label() leaves 2
  // and fails. If every step was skipped the difference is 0, and the && keeps the index past the
  // end from being read.
  return traversal->size() - first == 1 && (*traversal)[first].id == gremlin::StepId::kLabel;
}

std::string labelKeyText(const GremlinValue& value) {
  if (const auto* vertex = value.getIf<ValueKind::kVertex>()) return vertex->label;
  if (const auto* edge = value.getIf<ValueKind::kEdge>()) return edge->label;
  return valueToKeyText(value);
}

}  // namespace

// The cases run in order, so an argument accepted as a label is not looked up as a property name.
// Without a graph, a string argument that is not a label leaves the value's own key text.
Result<std::string> byArgumentKeyText(storage::GraphStore* graph, storage::Transaction txn,
                                      const GremlinValue& value, const GremlinValue* argument,
                                      const gremlin::CompiledTraversal* argumentTraversal) {
  if (argument == nullptr) return valueToKeyText(value);
  if (values::isLabelArgument(*argument) || isLabelTraversal(argumentTraversal)) {
    return labelKeyText(value);
  }
  if (argument->is(ValueKind::kString) && graph != nullptr) {
    return elementPropertyKeyText(*graph, txn, value, argument->asString());
  }
  return valueToKeyText(value);
}

Result<PropertyValue> encodePropertyValue(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return PropertyValue::ofInteger(value.asInt());
    case ValueKind::kLong: return PropertyValue::ofInteger(value.asLong());
    // A date is stored as its milliseconds since the epoch and reads back as a long.
    case ValueKind::kDate: return PropertyValue::ofInteger(value.dateMillis());
    case ValueKind::kString: return PropertyValue::ofString(value.asString());
    case ValueKind::kDouble: return PropertyValue::ofFloat(value.asDouble());
    case ValueKind::kBoolean: return PropertyValue::ofBoolean(value.asBool());
    case ValueKind::kSymbolic: {
      // Writing can fail, for example on an expression nested deeper than kMaxSymbolicDepth, and
      // that error reaches the caller in place of a stored value.
      auto bytes = writeStoredSymbolicExpr(value.get<ValueKind::kSymbolic>().expr());
      if (!bytes) return fail(bytes.error());
      return PropertyValue::ofSymbolic(std::move(*bytes));
    }
    // Null, lists, vertices and edges end here: they are refused, not stored as text.
    default: return fail(Error::InvalidType);
  }
}

// Finds the vertex recorded under the label and returns its id. An unknown label and one bound to
// something other than a vertex give the same error, so only the logged warning tells them apart.
Result<std::uint64_t> warnAddEEndpoint(const exec::Traverser& traverser, std::string_view label,
                                       std::string_view which) {
  const std::string_view shown = label;
  const GremlinValue* bound = traverser.state().labelled.find(label);
  if (bound == nullptr) {
    log::warn("interpreter", "addE().", which, "('", shown, "'): no step is labeled '", shown, "'");
    return fail(Error::UnresolvedStepLabel);
  }
  if (const auto* vertex = bound->getIf<ValueKind::kVertex>()) return vertex->id;
  log::warn("interpreter", "addE().", which, "('", shown, "'): '", shown, "' is not a vertex");
  return fail(Error::UnresolvedStepLabel);
}

Result<void> createPendingEdge(storage::GraphStore& graph, storage::Transaction txn,
                               exec::Traverser& traverser) {
  const exec::PendingEdge& waiting = traverser.state().pendingEdge;
  // Returns success without touching the store until the label and both ends are present, so a
  // call made too early changes nothing. Reading through state() first also avoids copying a
  // shared record for an edge that is not ready.
  if (!waiting.label || !waiting.fromSet || !waiting.toSet) return {};
  // Fetched again because mutableState() may have replaced a shared record with a copy, leaving
  // waiting on the old one.
  exec::PendingEdge& pending = traverser.mutableState().pendingEdge;
  auto id = graph.addEdge(txn, pending.fromId, pending.toId, *pending.label, {});
  if (!id) return fail(id.error());
  traverser.value = edgeValue(storage::EdgeEntry{.edgeId = *id,
                                                 .outVertexId = pending.fromId,
                                                 .inVertexId = pending.toId,
                                                 .label = *pending.label});
  // Done last, since the value above reads its ends and label from pending. After the reset a
  // second call adds no second edge, and sameState no longer refuses this traverser for a pending
  // label.
  pending = exec::PendingEdge{};
  return {};
}

// Both keys are present even when a span is empty, each then holding an empty list.
GremlinValue buildVerticesEdgesMap(std::span<const GremlinValue> vertices,
                                   std::span<const GremlinValue> edges) {
  values::ValueMap map;
  map.insert("vertices", GremlinValue::ofList({vertices.begin(), vertices.end()}));
  map.insert("edges", GremlinValue::ofList({edges.begin(), edges.end()}));
  return GremlinValue(std::move(map));
}

Result<GremlinValue> reduceNumbers(gremlin::StepId step, std::vector<GremlinValue> values) {
  if (step == gremlin::StepId::kCount) {
    // Counts list entries whatever their kind; the values themselves are not examined.
    return GremlinValue::ofLong(static_cast<std::int64_t>(values.size()));
  }
  const std::size_t position = static_cast<std::size_t>(step);
  // The step id doubles as an index into allSteps(), so it is checked against the row count before
  // the table is read.
  const std::optional<NumberReduction> reduction =
      position < gremlin::kStepCount ? numberReductionOfRow(gremlin::allSteps()[position])
                                     : std::nullopt;
  // A step without a number reduction gets its values back as a list.
  if (!reduction) return GremlinValue::ofList(std::move(values));
  NumberReducer reducer(*reduction);
  for (const auto& value : values) KORVANE_TRY_VOID(reducer.add(value));
  // A value is owed even for no numbers: the reduction of nothing reads as 0.0.
  return reducer.result().value_or(GremlinValue::ofDouble(0.0));
}

}  // namespace korvane::exec
