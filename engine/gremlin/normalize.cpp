#include "engine/gremlin/normalize.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/gremlin/enum_argument.h"
#include "engine/gremlin/predicate_names.h"
#include "engine/gremlin/step_id.h"
#include "engine/gremlin/steps_of_argument.h"

namespace korvane::gremlin {

namespace {

// The child steps of a repeat (or of a step that already has some): the steps of
// its first bytecode argument, else for a repeat the traversal its body argument
// stands for, else its existing child steps normalised again.
Result<values::StepListRef> childStepsFor(const values::Step& step, int depth) {
  for (const auto& arg : step.args) {
    if (const auto* bytecode = arg.getIf<values::ValueKind::kBytecode>())
      return values::stepListOf(*bytecode);
  }
  // repeat('name', body) names its loop: the body is the second argument.
  const std::size_t bodyAt =
      !step.args.empty() && step.args[0].is(values::ValueKind::kString) ? 1 : 0;
  if (stepId(step.name) == StepId::kRepeat && bodyAt < step.args.size()) {
    auto steps = stepsOfArgument(step.args[bodyAt], depth + 1);
    if (!steps) return fail(steps.error());
    if (*steps) return *steps;
  }
  if (step.childSteps) {
    auto again = normalizeStepsAt(*step.childSteps, false, depth + 1);
    if (!again) return fail(again.error());
    return std::make_shared<const values::StepList>(std::move(*again));
  }
  return values::StepListRef();
}

// Attaches the condition traversal of an until step: a bytecode argument, or a
// call that is not a comparison predicate (until(hasLabel('x')), not until(eq(3))).
Result<void> attachUntil(values::Step& step, int depth) {
  if (step.args.empty() || step.untilAttached || stepId(step.name) != StepId::kUntil) return {};
  const values::GremlinValue& first = step.args[0];
  values::StepListRef condition;
  if (const auto* bytecode = first.getIf<values::ValueKind::kBytecode>()) {
    condition = values::stepListOf(*bytecode);
  } else if (const auto* call = first.getIf<values::ValueKind::kPredicate>()) {
    if (predicateNumberByName(call->name)) return {};
    auto steps = stepsOfArgument(first, depth + 1);
    if (!steps) return fail(steps.error());
    condition = std::move(*steps);
  }
  if (!condition) return {};
  step.untilSteps = std::move(condition);
  step.untilPresent = true;
  step.untilAttached = true;
  return {};
}

// An argument-less and() or or() joins what stands left of it and what stands right
// of it (a.and().b is and(a, b)): every step back to the traversal's start (its
// source step at the top level) and every step on to its end, split at further
// markers of the same name. or() binds looser than and(), as in Gremlin:
// a.or().b.and().c is or(a, and(b, c)).
bool isConnectiveMarker(const values::Step& step, StepId connective) {
  return step.args.empty() && !step.childSteps && stepId(step.name) == connective;
}

values::GremlinValue traversalOf(values::StepList steps) {
  return values::GremlinValue::ofBytecode(values::Bytecode{std::move(steps), {}});
}

values::StepList foldConnective(values::StepList steps, StepId connective, std::size_t start) {
  std::size_t marker = start;
  while (marker < steps.size() && !isConnectiveMarker(steps[marker], connective)) ++marker;
  if (marker == steps.size()) return steps;
  std::vector<values::StepList> operands(1);
  for (std::size_t i = start; i < marker; ++i) operands.back().push_back(std::move(steps[i]));
  operands.emplace_back();
  for (std::size_t i = marker + 1; i < steps.size(); ++i) {
    if (isConnectiveMarker(steps[i], connective)) {
      operands.emplace_back();
      continue;
    }
    operands.back().push_back(std::move(steps[i]));
  }
  values::Step joined(std::string(stepName(connective)), {});
  for (auto& operand : operands) {
    if (connective == StepId::kOr) operand = foldConnective(std::move(operand), StepId::kAnd, 0);
    joined.args.push_back(traversalOf(std::move(operand)));
  }
  steps.resize(start);
  steps.push_back(std::move(joined));
  return steps;
}

values::StepList foldConnectives(values::StepList steps, bool topLevel) {
  const std::size_t start = topLevel && !steps.empty() ? 1 : 0;
  steps = foldConnective(std::move(steps), StepId::kOr, start);
  return foldConnective(std::move(steps), StepId::kAnd, start);
}

// The vertex step a Direction constant names as written (Direction.OUT, or OUT
// bare): out, in or both; none for anything else. Read before the constant becomes
// the text it spells, which to() would take for a step label.
std::optional<std::string_view> directionStepName(const values::GremlinValue& raw) {
  std::string_view name;
  if (const auto* call = raw.getIf<values::ValueKind::kPredicate>(); call && call->args.empty()) {
    name = call->name;
  } else if (raw.is(values::ValueKind::kBytecode)) {
    const values::StepList& steps = raw.asBytecode().steps;
    if (steps.size() != 2 || steps[0].name != "Direction" || !steps[0].args.empty() ||
        !steps[1].args.empty()) {
      return std::nullopt;
    }
    name = steps[1].name;
  } else {
    return std::nullopt;
  }
  if (name == "OUT") return "out";
  if (name == "IN") return "in";
  if (name == "BOTH") return "both";
  return std::nullopt;
}

// to(Direction.OUT, 'knows') is out('knows'), toE(IN) inE() and toV(BOTH) bothV():
// Gremlin's forms of the vertex steps with their direction as an argument. to()
// without a Direction first is addE's.
std::optional<std::string> directedStepName(const values::Step& step) {
  if (step.args.empty()) return std::nullopt;
  const bool edges = step.name == "toE";
  const bool ends = step.name == "toV";
  if (!edges && !ends && stepId(step.name) != StepId::kTo) return std::nullopt;
  auto direction = directionStepName(step.args[0]);
  if (!direction) return std::nullopt;
  return std::string(*direction) + (edges ? "E" : (ends ? "V" : ""));
}

bool setsLabel(const values::Step& step) {
  return step.args.size() == 2 && stepId(step.name) == StepId::kProperty &&
         values::tokenName(step.args[0]) == "label";
}

// addV(label).property(T.label, x) is addV(x). Gremlin folds the property() steps
// that follow addV into it, so T.label among them names the label the vertex is
// created with (the last one wins); on a vertex that already exists T.label cannot
// change. Takes those steps out of `steps`.
void foldCreationLabel(values::StepList& steps, std::size_t at) {
  std::size_t end = at + 1;
  auto carried = [](const values::Step& step) {
    const StepId id = stepId(step.name);
    return id == StepId::kProperty || id == StepId::kAs;
  };
  while (end < steps.size() && carried(steps[end])) ++end;
  std::optional<values::GremlinValue> label;
  for (std::size_t i = at + 1; i < end; ++i) {
    if (setsLabel(steps[i])) label = steps[i].args[1];
  }
  if (!label) return;
  steps[at].args.clear();
  steps[at].args.push_back(std::move(*label));
  steps.erase(std::remove_if(steps.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                             steps.begin() + static_cast<std::ptrdiff_t>(end), setsLabel),
              steps.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

Result<values::StepList> normalizeSteps(const values::StepList& steps, bool topLevel) {
  return normalizeStepsAt(steps, topLevel, 0);
}

Result<values::StepList> normalizeStepsAt(const values::StepList& steps, bool topLevel, int depth) {
  if (depth > kMaxNormalizeDepth) return fail(Error::NestingTooDeep);
  values::StepList converted;
  converted.reserve(steps.size());
  for (const values::Step& step : steps) {
    values::Step out;
    out.name = step.name;
    out.args.reserve(step.args.size());
    const auto directed = directedStepName(step);
    if (directed) out.name = *directed;
    for (std::size_t i = directed ? 1 : 0; i < step.args.size(); ++i) {
      const auto& arg = step.args[i];
      auto value = parseEnumArgumentAt(arg, depth + 1);
      if (!value) return fail(value.error());
      out.args.push_back(std::move(*value));
    }
    out.childSteps = step.childSteps;
    out.untilSteps = step.untilSteps;
    out.auxSteps = step.auxSteps;
    out.untilPresent = step.untilPresent;
    out.untilAttached = step.untilAttached;
    out.stepFlag = step.stepFlag;
    converted.push_back(std::move(out));
  }
  return shapeConvertedSteps(std::move(converted), topLevel, depth);
}

Result<values::StepList> shapeConvertedSteps(values::StepList steps, bool topLevel, int depth) {
  if (depth > kMaxNormalizeDepth) return fail(Error::NestingTooDeep);
  values::StepList out;
  out.reserve(steps.size() + 1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    values::Step& step = steps[i];
    const StepId id = stepId(step.name);

    // has('person','name','ann') is hasLabel('person').has('name','ann').
    if (id == StepId::kHas && step.args.size() == 3 &&
        step.args[0].is(values::ValueKind::kString)) {
      std::vector<values::GremlinValue> labelArgs;
      labelArgs.push_back(std::move(step.args[0]));
      out.emplace_back("hasLabel", std::move(labelArgs));
      std::vector<values::GremlinValue> hasArgs;
      hasArgs.push_back(std::move(step.args[1]));
      hasArgs.push_back(std::move(step.args[2]));
      out.emplace_back("has", std::move(hasArgs));
      continue;
    }

    if (id == StepId::kAddV) foldCreationLabel(steps, i);

    if (id == StepId::kHasLabel) {
      std::vector<values::GremlinValue> labels;
      for (const auto& arg : step.args) flattenLabelArgument(labels, arg);
      step.args = std::move(labels);
      out.push_back(std::move(step));
      continue;
    }

    // values(k).drop() removes the properties whose values they are, as
    // properties(k).drop() does: a bare value no longer knows its element and key.
    // Without a text key values reads nothing, and is kept so.
    if (id == StepId::kValues && i + 1 < steps.size() &&
        stepId(steps[i + 1].name) == StepId::kDrop) {
      std::vector<values::GremlinValue> keys;
      for (auto& arg : step.args) {
        if (arg.is(values::ValueKind::kString)) keys.push_back(std::move(arg));
      }
      if (step.args.empty() || !keys.empty()) {
        out.emplace_back("properties", std::move(keys));
        continue;
      }
    }

    if (step.name == "next" && topLevel && i + 1 == steps.size()) {
      std::vector<values::GremlinValue> limitArgs;
      limitArgs.push_back(step.args.empty() ? values::GremlinValue::ofInt(1)
                                            : std::move(step.args[0]));
      out.emplace_back("limit", std::move(limitArgs));
      continue;
    }

    if (id == StepId::kRepeat || step.childSteps) {
      auto child = childStepsFor(step, depth);
      if (!child) return fail(child.error());
      step.childSteps = std::move(*child);
    } else {
      step.childSteps = nullptr;
    }
    KORVANE_TRY_VOID(attachUntil(step, depth));
    out.push_back(std::move(step));
  }
  return foldConnectives(std::move(out), topLevel);
}

void flattenLabelArgument(std::vector<values::GremlinValue>& out,
                          const values::GremlinValue& value) {
  if (const auto* list = value.getIf<values::ValueKind::kList>()) {
    for (const auto& item : list->items) flattenLabelArgument(out, item);
    return;
  }
  if (const auto* call = value.getIf<values::ValueKind::kPredicate>()) {
    if (call->name == "within" || call->name == "eq") {
      for (const auto& arg : call->args) flattenLabelArgument(out, arg);
      return;
    }
  }
  out.push_back(value);
}

}  // namespace korvane::gremlin
