#include "engine/gremlin/steps_of_argument.h"

#include <memory>

#include "engine/gremlin/normalize.h"

namespace korvane::query {

Result<StepListRef> stepsOfArgument(const GremlinValue& value, int depth) {
  if (const auto* bytecode = value.getIf<ValueKind::kBytecode>()) {
    return stepListOf(*bytecode);
  }
  if (const auto* call = value.getIf<ValueKind::kPredicate>()) {
    StepList one;
    one.emplace_back(call->name, call->args);
    auto shaped = shapeConvertedSteps(std::move(one), false, depth);
    if (!shaped) return fail(shaped.error());
    return std::make_shared<const StepList>(std::move(*shaped));
  }
  return StepListRef();
}

}  // namespace korvane::query
