/*
 * Turns a step argument into a step list according to the kind of its value: a bytecode hands over
 * its own list, a bare call becomes a new one.
 */
#include "engine/gremlin/steps_of_argument.h"

#include <memory>

#include "engine/gremlin/normalize.h"

namespace korvane::gremlin {

Result<values::StepListRef> stepsOfArgument(const values::GremlinValue& value, int depth) {
  if (const auto* bytecode = value.getIf<values::ValueKind::kBytecode>()) {
    return values::stepListOf(*bytecode);
  }
  if (const auto* call = value.getIf<values::ValueKind::kPredicate>()) {
    values::StepList one;
    one.emplace_back(call->name, call->args);
    // The caller's depth goes along, so nested calls count from its level rather than from zero.
    auto shaped = shapeConvertedSteps(std::move(one), false, depth);
    if (!shaped) return fail(shaped.error());
    return std::make_shared<const values::StepList>(std::move(*shaped));
  }
  return values::StepListRef();
}

}  // namespace korvane::gremlin
