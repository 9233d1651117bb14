// Mutation steps on the element a traverser holds: drop deletes it (or the property
// it holds), relabel gives a vertex a new label, increment adds an integer to one
// property.

#include <cstdint>
#include <utility>

#include "base/checked_math.h"
#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/value_keys.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;

Result<void> dropStep(StepCall& call) {
  Frame& frame = call.frame;
  const GremlinValue& value = call.popped.traverser.value;
  if (const auto* vertex = value.getIf<ValueKind::kVertex>()) {
    KORVANE_TRY_VOID(frame.requireGraph());
    return frame.graph().deleteVertex(frame.txn, vertex->id);
  }
  if (const auto* edge = value.getIf<ValueKind::kEdge>()) {
    KORVANE_TRY_VOID(frame.requireGraph());
    return frame.graph().deleteEdge(frame.txn, edge->id);
  }
  // A property from properties() (values(k).drop() reaches here as one too) names its
  // owner: the edge it was read from, else the vertex whose id it carries.
  if (const auto* property = value.getIf<ValueKind::kVertexProperty>()) {
    KORVANE_TRY_VOID(frame.requireGraph());
    if (property->ownerEdge) {
      return frame.graph().removeEdgeProperty(frame.txn, property->ownerEdge->id, property->key);
    }
    return frame.graph().removeVertexProperty(frame.txn, property->number, property->key);
  }
  return {};
}

Result<void> relabelStep(StepCall& call) {
  const auto& args = call.step.args;
  if (args.empty() || !args[0].is(ValueKind::kString)) {
    setErrorDetail("relabel() takes the new label as a text");
    return fail(Error::RelabelMissingLabel);
  }
  const auto* vertex = call.popped.traverser.value.getIf<ValueKind::kVertex>();
  if (vertex == nullptr) return {};
  KORVANE_TRY_VOID(call.frame.requireGraph());
  return call.frame.graph().relabelVertex(call.frame.txn, vertex->id, args[0].asString());
}

Result<void> incrementStep(StepCall& call) {
  Frame& frame = call.frame;
  const auto& args = call.step.args;
  if (args.size() < 2 || !args[0].is(ValueKind::kString)) {
    return frame.push(std::move(call.popped.traverser), call.index + 1);
  }
  std::int64_t amount = 0;
  if (args[1].is(ValueKind::kInt)) {
    amount = args[1].asInt();
  } else if (args[1].is(ValueKind::kLong)) {
    amount = args[1].asLong();
  } else {
    setErrorDetail(
        strCat("increment() adds a whole number, not a ", values::valueTypeName(args[1].kind())));
    return fail(Error::InvalidType);
  }
  auto element = elementOf(call.popped.traverser.value);
  if (element) {
    KORVANE_TRY_VOID(frame.requireGraph());
    storage::GraphStore& graph = frame.graph();
    const std::string& key = args[0].asString();
    auto stored = readStoredProperty(graph, frame.txn, *element, key);
    if (!stored) return fail(stored.error());
    std::int64_t old = 0;
    if (stored->has_value()) {
      // Adding to a text or a floating value would silently replace it.
      if (!(*stored)->isIntegral()) {
        setErrorDetail(strCat("increment() adds only to a whole number; ", key, " holds none"));
        return fail(Error::InvalidType);
      }
      old = (*stored)->asInt();
    }
    auto total = checkedAdd<std::int64_t>(old, amount);
    if (!total) return fail(total.error());
    const auto written = storage::PropertyValue::ofInteger(*total);
    auto wrote = element->isVertex ? graph.setProperty(frame.txn, element->id, key, written)
                                   : graph.setEdgeProperty(frame.txn, element->id, key, written);
    if (!wrote) return fail(wrote.error());
  }
  return frame.push(std::move(call.popped.traverser), call.index + 1);
}

}  // namespace korvane::exec::steps
