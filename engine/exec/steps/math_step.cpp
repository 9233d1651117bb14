// math(expression): evaluates an arithmetic expression over the current value ("_"),
// entries of the current map, side effects and labelled values, each taken through
// the by() modulators in the order the variables first appear; the result is a
// double.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error_detail.h"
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
  // A malformed expression fails when a traverser reaches the step, saying why.
  Error error = Error::UnsupportedGremlinArgument;
  std::string detail = "math() takes its expression as a text";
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
      out->detail = takeErrorDetail();
      if (out->detail.empty()) out->detail = "math() expression nests too deeply";
    }
  }
  return std::unique_ptr<const gremlin::StepArguments>(std::move(out));
}

Result<void> mathStep(StepCall& call) {
  const auto& math = call.compiled.argumentsAs<MathArguments>();
  if (!math.expression) {
    setErrorDetail(math.detail);
    return fail(math.error);
  }
  auto modulators = followingModulators(call.traversal, call.index, gremlin::StepId::kBy);
  const std::uint64_t next = call.index + 1 + modulators.size();
  Frame& frame = call.frame;
  const exec::Traverser& traverser = call.popped.traverser;

  const auto& variables = math.expression->variables();
  std::vector<std::optional<double>> numbers(variables.size());
  for (std::size_t i = 0; i < variables.size(); ++i) {
    std::optional<GremlinValue> value;
    // A variable names the current value (_), or what select() would read under its
    // name: an entry of the current map (project('a', 'b').math('a + b')), a side
    // effect or a labelled value.
    if (variables[i] == "_") {
      value = traverser.value;
    } else {
      auto named = scopeValue(frame, traverser, variables[i]);
      if (!named) return fail(named.error());
      value = std::move(*named);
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
