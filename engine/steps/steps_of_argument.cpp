/*
 * Turns an argument value into a step list: bytecode through stepListOf, a predicate as a single
 * step of its name and arguments, shaped before it is shared.
 */
#include "engine/steps/steps_of_argument.h"

#include <memory>

#include "engine/query/normalize.h"

namespace korvane::steps {

Result<query::StepListRef> stepsOfArgument(const query::GremlinValue& value, int depth) {
  using query::ValueKind;
  if (const auto* bytecode = value.getIf<ValueKind::kBytecode>()) {
    return query::stepListOf(*bytecode);
  }
  if (const auto* call = value.getIf<ValueKind::kPredicate>()) {
    query::StepList one;
    one.emplace_back(call->name, call->args);
    auto shaped = query::shapeConvertedSteps(std::move(one), false, depth);
    if (!shaped) return fail(shaped.error());
    return std::make_shared<const query::StepList>(std::move(*shaped));
  }
  // Other kinds succeed with an empty ref, which callers must test for.
  return query::StepListRef();
}

}  // namespace korvane::steps
