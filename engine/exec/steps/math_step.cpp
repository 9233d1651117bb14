// math(expression): evaluates an arithmetic expression over the current value ("_"),
// entries of the current map, labelled values and side effects, each taken through
// the by() modulators in the order the variables first appear; the result is a
// double.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/exec/labels.h"
#include "engine/exec/math_expression.h"
#include "engine/exec/modulators.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/side_effects.h"
#include "engine/exec/value_match.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;

namespace {

struct MathArguments final : gremlin::StepArguments {
  std::optional<MathExpression> expression;
  // A malformed expression fails when a traverser reaches the step.
  Error error = Error::UnsupportedGremlinArgument;
};

}  // namespace

Result<std::unique_ptr<const gremlin::StepArguments>> compileMath(
    const gremlin::CompiledStep& step) {
  auto out = std::make_unique<MathArguments>();
  const auto& args = step.step->args;
  if (!args.empty() && args[0].is(ValueKind::kString)) {
    auto parsed = MathExpression::parse(args[0].asString());
    if (parsed) {
      out->expression = std::move(*parsed);
    } else {
      out->error = parsed.error();
    }
  }
  return std::unique_ptr<const gremlin::StepArguments>(std::move(out));
}

Result<void> mathStep(StepCall& call) {
  const auto& math = call.compiled.argumentsAs<MathArguments>();
  if (!math.expression) return fail(math.error);
  auto modulators = followingModulators(call.traversal, call.index, gremlin::StepId::kBy);
  const std::uint64_t next = call.index + 1 + modulators.size();
  Frame& frame = call.frame;
  const exec::Traverser& traverser = call.popped.traverser;

  const auto& variables = math.expression->variables();
  std::vector<std::optional<double>> numbers(variables.size());
  for (std::size_t i = 0; i < variables.size(); ++i) {
    std::optional<GremlinValue> value;
    // A variable names the current value (_), an entry of the current map
    // (project('a', 'b').math('a + b')), a labelled value, or a side effect.
    const auto* map = traverser.value.getIf<ValueKind::kMap>();
    if (variables[i] == "_") {
      value = traverser.value;
    } else if (const GremlinValue* entry = map ? map->find(variables[i]) : nullptr) {
      value = *entry;
    } else if (auto labelled = labelledValue(traverser, variables[i])) {
      value = std::move(labelled);
    } else {
      auto effect = sideEffectValue(frame, variables[i]);
      if (!effect) return fail(effect.error());
      value = std::move(*effect);
    }
    if (!value) continue;
    auto modulated = byValue(frame, traverser, *value, modulatorFor(modulators, i));
    if (!modulated) return fail(modulated.error());
    if (modulated->has_value()) numbers[i] = valueAsDouble(**modulated);
  }
  auto result = math.expression->evaluate(numbers);
  if (!result) return {};
  return frame.push(frame.derive(traverser, GremlinValue::ofDouble(*result)), next);
}

}  // namespace korvane::exec::steps
