/*
 * Finds the modulators that follow a step, works out what one by() gives for a value, and queues
 * traversers in order. byValue tries the kinds of argument in a fixed sequence: text, label, id,
 * column, and last a child traversal, the only kind that runs further steps. An empty optional
 * means the modulator gave nothing, while a failed Result stands for an error such as a refused
 * budget charge.
 */
#include "engine/exec/modulators.h"

#include <algorithm>
#include <utility>

#include "engine/exec/interpret_internal.h"
#include "engine/exec/map_columns.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/values/step.h"
#include "engine/values/value_size.h"

namespace korvane::exec {

using exec::Traverser;
using gremlin::CompiledStep;
using values::GremlinValue;
using values::ValueKind;

namespace {

// Order tokens modulate order() only; for the value they stand for the value itself.
bool isOrderToken(std::string_view text) {
  return text == "asc" || text == "desc" || text == "shuffle" || text == "incr" || text == "decr";
}

std::optional<GremlinValue> labelOf(const GremlinValue& value) {
  if (const auto* v = value.getIf<ValueKind::kVertex>()) return GremlinValue::ofString(v->label);
  if (const auto* e = value.getIf<ValueKind::kEdge>()) return GremlinValue::ofString(e->label);
  return std::nullopt;
}

std::optional<GremlinValue> idOf(const GremlinValue& value) {
  if (const auto* v = value.getIf<ValueKind::kVertex>()) {
    return GremlinValue::ofLong(static_cast<std::int64_t>(v->id));
  }
  if (const auto* e = value.getIf<ValueKind::kEdge>()) {
    return GremlinValue::ofLong(static_cast<std::int64_t>(e->id));
  }
  return std::nullopt;
}

}  // namespace

std::span<const CompiledStep> followingModulators(const gremlin::CompiledTraversal& list,
                                                  std::uint64_t index, gremlin::StepId modulator) {
  std::uint64_t end = index + 1;
  while (end < list.size() && list[end].id == modulator) ++end;
  // The span is a view into list.compiled, so the list must outlive it. With by() at 3 and 4 after
  // a step at 2, end is 5 and the span covers two steps.
  if (index + 1 >= list.size()) return {};
  return std::span<const CompiledStep>(list.compiled).subspan(index + 1, end - index - 1);
}

Result<std::optional<GremlinValue>> byValue(Frame& frame, const Traverser& context,
                                            const GremlinValue& value, const CompiledStep* by) {
  // Without a modulator or an argument the value passes through unchanged, so callers can hand
  // over the null that modulatorFor returns for an empty span.
  if (by == nullptr || by->step->args.empty()) return std::optional<GremlinValue>(value);
  const GremlinValue& arg = by->step->args[0];
  if (const auto* text = arg.getIf<ValueKind::kString>()) {
    // A text is a property key, 'label' and 'id' too: only the tokens name the label
    // and the id.
    if (isOrderToken(*text)) return std::optional<GremlinValue>(value);
    if (const auto* map = value.getIf<ValueKind::kMap>()) {
      const GremlinValue* entry = map->find(*text);
      // A missing key gives none, while a key that is present gives its entry, whatever that entry
      // holds.
      if (entry == nullptr) return std::optional<GremlinValue>();
      return std::optional<GremlinValue>(*entry);
    }
    // Only vertices and edges have properties to read, so other values leave before a graph is
    // required.
    if (!value.is(ValueKind::kVertex) && !value.is(ValueKind::kEdge)) {
      return std::optional<GremlinValue>();
    }
    KORVANE_TRY_VOID(frame.requireGraph());
    return steps::readElementProperty(frame.graph(), frame.txn, value, *text);
  }
  if (values::isLabelArgument(arg)) return labelOf(value);
  if (const auto* call = arg.getIf<ValueKind::kPredicate>()) {
    if (call->args.empty() && call->name == "id") return idOf(value);
  }
  if (auto which = columnOf(arg)) return columnValue(value, *which);
  const gremlin::CompiledTraversal* child = by->argumentTraversal(0);
  if (child == nullptr) return std::optional<GremlinValue>();
  // The copy the child starts from is charged before it is made: a by() of a large
  // value must not make it unseen.
  values::HeldBytes copy;
  // The charge is moved into runChild together with the input, so it is not released when this
  // function's own variable goes away. If the budget refuses it, no copy is made.
  KORVANE_TRY_VOID(copy.add(frame.budget(), values::approximateValueBytes(value)));
  std::vector<Traverser> inputs;
  inputs.push_back(context.withValue(value));
  // Only the first result is used; an empty result list means the modulator gave nothing.
  auto results = runChild(frame, *child, std::move(inputs), 1, false, std::move(copy));
  if (!results) return fail(results.error());
  if (results->empty()) return std::optional<GremlinValue>();
  return std::optional<GremlinValue>(std::move(results->front().value));
}

Result<void> pushInOrder(Frame& frame, std::vector<Traverser> traversers, std::uint64_t index) {
  // The working list runs its last entry first, so a, b, c are pushed as c, b, a and a runs first.
  // A push that fails ends the loop with the later traversers already on the list.
  for (auto it = traversers.rbegin(); it != traversers.rend(); ++it) {
    KORVANE_TRY_VOID(frame.push(std::move(*it), index));
  }
  return {};
}

}  // namespace korvane::exec
