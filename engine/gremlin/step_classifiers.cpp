#include "engine/gremlin/step_classifiers.h"

#include <algorithm>

#include "engine/gremlin/predicate_names.h"
#include "engine/gremlin/step_registry.h"

namespace korvane::gremlin {

namespace {

using StepNameTest = bool (*)(std::string_view);

bool hasStepWhere(std::span<const values::Step> steps, StepNameTest test);
bool argumentHas(const values::GremlinValue& value, StepNameTest test);

// A body or condition list usually is the step list of one of the step's own
// bytecode arguments; walking it again would double the work at every level.
bool listHas(const values::Step& step, const values::StepListRef& steps, StepNameTest test) {
  if (!steps) return false;
  for (const auto& arg : step.args) {
    if (const auto* bytecode = arg.getIf<values::ValueKind::kBytecode>()) {
      if (&(*bytecode)->steps == steps.get()) return false;
    }
  }
  return hasStepWhere(*steps, test);
}

// Values that can stand for a traversal: a bytecode (its sources are not run as
// steps) and a call written without __.; its own arguments may hold more calls.
bool argumentHas(const values::GremlinValue& value, StepNameTest test) {
  if (const auto* bytecode = value.getIf<values::ValueKind::kBytecode>()) {
    return hasStepWhere((*bytecode)->steps, test);
  }
  if (const auto* call = value.getIf<values::ValueKind::kPredicate>()) {
    if (test(call->name)) return true;
    return std::any_of(call->args.begin(), call->args.end(),
                       [test](const values::GremlinValue& arg) { return argumentHas(arg, test); });
  }
  return false;
}

bool hasStepWhere(std::span<const values::Step> steps, StepNameTest test) {
  for (const values::Step& step : steps) {
    if (test(step.name)) return true;
    if (std::any_of(step.args.begin(), step.args.end(),
                    [test](const values::GremlinValue& arg) { return argumentHas(arg, test); })) {
      return true;
    }
    if (listHas(step, step.childSteps, test) || listHas(step, step.untilSteps, test) ||
        listHas(step, step.auxSteps, test)) {
      return true;
    }
  }
  return false;
}

bool isInjectStep(std::string_view name) { return stepId(name) == StepId::kInject; }

bool isIntegral(const values::GremlinValue& v) {
  return v.is(values::ValueKind::kInt) || v.is(values::ValueKind::kLong);
}

bool isNonNegativeIntegral(const values::GremlinValue& v) {
  if (v.is(values::ValueKind::kInt)) return v.asInt() >= 0;
  if (v.is(values::ValueKind::kLong)) return v.asLong() >= 0;
  return false;
}

std::int64_t integralOf(const values::GremlinValue& v) {
  return v.is(values::ValueKind::kInt) ? v.asInt() : v.asLong();
}

bool isString(const values::GremlinValue& v) { return v.is(values::ValueKind::kString); }

// A key the planner reads as a stored property: has('label', x) tests the label, and
// by('id') and by('label') sort by the element's id and label, as the interpreter
// reads them.
bool isPropertyKey(const values::GremlinValue& v, bool sortKey) {
  if (!v.is(values::ValueKind::kString)) return false;
  const std::string& key = v.asString();
  return key != "label" && (!sortKey || key != "id");
}

// An order direction the planner sorts by: asc, desc and their old names (a bare
// word arrives as a call without arguments until it is normalised). by(desc) alone
// orders by the value itself, so such a word is never read as a property key.
bool isSortDirection(const values::GremlinValue& v) {
  std::string_view word;
  if (v.is(values::ValueKind::kString)) {
    word = v.asString();
  } else if (const auto* call = v.getIf<values::ValueKind::kPredicate>();
             call != nullptr && call->args.empty()) {
    word = call->name;
  } else {
    return false;
  }
  return word == "asc" || word == "desc" || word == "incr" || word == "decr";
}

bool isSortKey(const values::GremlinValue& v) {
  return isPropertyKey(v, true) && !isSortDirection(v) && v.asString() != "shuffle";
}

// A comparison the planner tests (and an index may answer): eq, gt, gte, lt, lte
// with one number or text, inside and between with two.
bool comparisonSupported(const values::Predicate& predicate) {
  auto number = predicateNumberByName(predicate.name);
  if (!number) return false;
  std::size_t bounds = 1;
  switch (*number) {
    case 0:         // eq
    case 2:         // gt
    case 3:         // gte
    case 4:         // lt
    case 5: break;  // lte
    case 8:         // inside
    case 10:        // between
      bounds = 2;
      break;
    default: return false;
  }
  if (predicate.args.size() != bounds) return false;
  return std::all_of(predicate.args.begin(), predicate.args.end(),
                     [](const values::GremlinValue& v) {
                       using values::ValueKind;
                       return v.is(ValueKind::kInt) || v.is(ValueKind::kLong) ||
                              v.is(ValueKind::kDouble) || v.is(ValueKind::kString);
                     });
}

}  // namespace

bool isMutationStep(std::string_view name) { return stepWrites(name); }

bool byNamesSortKey(const std::vector<values::GremlinValue>& byArgs) {
  return (byArgs.size() == 1 && isSortKey(byArgs[0])) ||
         (byArgs.size() == 2 && isSortKey(byArgs[0]) && isSortDirection(byArgs[1]));
}

bool sortsDescending(const std::vector<values::GremlinValue>& byArgs) {
  if (byArgs.empty() || !isSortDirection(byArgs.back())) return false;
  const values::GremlinValue& word = byArgs.back();
  const std::string_view name =
      word.is(values::ValueKind::kString)
          ? std::string_view(word.asString())
          : std::string_view(word.get<values::ValueKind::kPredicate>().name);
  return name == "desc" || name == "decr";
}

bool isPathStep(std::string_view name) { return stepNeedsPath(name); }

bool hasMutationStep(const values::StepList& steps) { return hasStepWhere(steps, isMutationStep); }

bool hasInjectStep(std::span<const values::Step> steps) {
  return hasStepWhere(steps, isInjectStep);
}

bool argumentsSupported(const std::vector<values::GremlinValue>& args, OperatorKind kind) {
  switch (kind) {
    case OperatorKind::kVertices: return std::all_of(args.begin(), args.end(), isIntegral);
    case OperatorKind::kVerticesByLabel: return false;
    case OperatorKind::kHasLabel:
    case OperatorKind::kValues: return args.size() == 1 && isString(args[0]);
    case OperatorKind::kBy:
      return byNamesSortKey(args) || (args.size() == 1 && isSortDirection(args[0]));
    case OperatorKind::kPropertyEq: {
      if (args.size() != 2 || !isPropertyKey(args[0], false)) return false;
      values::ValueKind k = args[1].kind();
      return k == values::ValueKind::kInt || k == values::ValueKind::kLong ||
             k == values::ValueKind::kString || k == values::ValueKind::kBoolean ||
             k == values::ValueKind::kDouble;
    }
    case OperatorKind::kPropertyRange: {
      if (args.size() != 2 || !isPropertyKey(args[0], false)) return false;
      const auto* predicate = args[1].getIf<values::ValueKind::kPredicate>();
      return predicate != nullptr && comparisonSupported(*predicate);
    }
    case OperatorKind::kAdjacentOut:
    case OperatorKind::kAdjacentIn:
    case OperatorKind::kAdjacentBoth:
      return args.empty() || (args.size() == 1 && isString(args[0]));
    case OperatorKind::kValueMap: return std::all_of(args.begin(), args.end(), isString);
    case OperatorKind::kLimit: return args.size() == 1 && isNonNegativeIntegral(args[0]);
    case OperatorKind::kRange:
      // A range ending before it starts is refused (UnsupportedGremlinArgument), as
      // Gremlin refuses it; the interpreter's road gives that answer.
      return args.size() == 2 && isNonNegativeIntegral(args[0]) && isNonNegativeIntegral(args[1]) &&
             integralOf(args[0]) <= integralOf(args[1]);
    case OperatorKind::kTopN: return true;
    case OperatorKind::kDedup:
    case OperatorKind::kIdentity:
    case OperatorKind::kId:
    case OperatorKind::kOrder:
    case OperatorKind::kCount:
    case OperatorKind::kSum: return args.empty();
    case OperatorKind::kUnsupportedStep:
    case OperatorKind::kElement: return false;
  }
  return false;
}

}  // namespace korvane::gremlin
