// Branching steps: union, coalesce, optional, choose (a condition with one or two
// branches, or a chooser with option() branches), branch and match. Each runs its
// child traversals over the traverser and continues with what they yield.

#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/exec/child_traversal.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/labels.h"
#include "engine/exec/modulators.h"
#include "engine/exec/predicates.h"
#include "engine/exec/steps/child_arguments.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/value_match.h"

namespace korvane::exec::steps {

using query::CompiledStep;
using query::CompiledTraversal;
using query::GremlinValue;
using query::Traverser;
using query::ValueKind;

namespace {

// The most patterns one match takes: its progress is a 64-bit mask.
constexpr std::size_t kMaxMatchPatterns = 64;

Result<std::vector<Traverser>> runFor(Frame& frame, const CompiledTraversal& child,
                                      const Traverser& traverser) {
  std::vector<Traverser> inputs;
  inputs.push_back(traverser);
  return runChild(frame, child, std::move(inputs));
}

void append(std::vector<Traverser>& into, std::vector<Traverser> more) {
  if (into.empty()) {
    into = std::move(more);
    return;
  }
  for (auto& t : more) into.push_back(std::move(t));
}

enum class PickToken { kNone, kAny };

std::optional<PickToken> pickToken(const GremlinValue& key) {
  std::string_view name;
  if (key.is(ValueKind::kString)) {
    name = key.asString();
  } else if (const auto* call = key.getIf<ValueKind::kPredicate>()) {
    if (!call->args.empty()) return std::nullopt;
    name = call->name;
  } else {
    return std::nullopt;
  }
  if (name == "any") return PickToken::kAny;
  if (name == "none") return PickToken::kNone;
  return std::nullopt;
}

bool optionMatches(const GremlinValue& choice, const GremlinValue& key) {
  if (const auto* call = key.getIf<ValueKind::kPredicate>()) {
    if (predicateByName(call->name)) return valueMatches(choice, *call);
  }
  return optionKeyEquals(choice, key);
}

// The option() steps after choose(t) or branch(t): the branches whose keys match the
// chooser's first value (choose: the first such; branch: all), else the Pick.none
// branches (choose without one: the traverser itself), then the Pick.any branches.
Result<void> runOptions(StepCall& call, bool firstMatchOnly) {
  auto options = followingModulators(call.traversal, call.index, "option");
  const std::uint64_t next = call.index + 1 + options.size();
  auto chooser = childTraversal(call, 0);
  if (!chooser) return fail(chooser.error());
  if (*chooser == nullptr) return {};
  Frame& frame = call.frame;
  const Traverser& traverser = call.popped.traverser;
  auto chosen = runFor(frame, **chooser, traverser);
  if (!chosen) return fail(chosen.error());
  const GremlinValue choice = chosen->empty() ? GremlinValue::null() : chosen->front().value;

  std::vector<Traverser> outputs;
  auto runBranch = [&](const CompiledStep& option) -> Result<void> {
    const CompiledTraversal* branch = option.argumentTraversal(1);
    if (branch == nullptr) return {};
    auto results = runFor(frame, *branch, traverser);
    if (!results) return fail(results.error());
    append(outputs, std::move(*results));
    return {};
  };

  bool matched = false;
  for (const auto& option : options) {
    const auto& args = option.step->args;
    if (args.size() < 2 || pickToken(args[0])) continue;
    if (firstMatchOnly && matched) break;
    if (!optionMatches(choice, args[0])) continue;
    matched = true;
    KORVANE_TRY_VOID(runBranch(option));
  }
  if (!matched) {
    bool hasNone = false;
    for (const auto& option : options) {
      const auto& args = option.step->args;
      if (args.size() < 2 || pickToken(args[0]) != PickToken::kNone) continue;
      hasNone = true;
      KORVANE_TRY_VOID(runBranch(option));
    }
    if (!hasNone && firstMatchOnly) outputs.push_back(traverser);
  }
  for (const auto& option : options) {
    const auto& args = option.step->args;
    if (args.size() < 2 || pickToken(args[0]) != PickToken::kAny) continue;
    KORVANE_TRY_VOID(runBranch(option));
  }
  return pushInOrder(frame, std::move(outputs), next);
}

struct MatchArguments final : query::StepArguments {
  std::vector<LabelledPattern> patterns;
  // A malformed match fails when a traverser reaches it.
  std::optional<Error> error;
  // The label bound to the current value first.
  std::optional<std::string> root;
};

bool bindsLabels(const query::Step& step) {
  if (step.name == "match") return true;
  if (step.name != "where" && step.name != "not" && step.name != "and" && step.name != "or") {
    return false;
  }
  for (const auto& arg : step.args) {
    if (const auto* call = arg.getIf<ValueKind::kPredicate>()) {
      if (call->name == "as") return true;
    }
    if (const auto* bytecode = arg.getIf<ValueKind::kBytecode>()) {
      for (const auto& inner : (*bytecode)->steps) {
        if (inner.name == "__" && inner.args.empty()) continue;
        if (inner.name == "as" || bindsLabels(inner)) return true;
        break;
      }
    }
  }
  return false;
}

std::optional<std::string> rootLabel(const std::vector<LabelledPattern>& patterns) {
  auto isEnd = [&](const std::string& label) {
    for (const auto& p : patterns) {
      if (p.endLabel == label) return true;
    }
    return false;
  };
  for (const auto& p : patterns) {
    if (p.startLabel && !isEnd(*p.startLabel)) return p.startLabel;
  }
  for (const auto& p : patterns) {
    if (p.startLabel) return p.startLabel;
  }
  for (const auto& p : patterns) {
    if (p.endLabel) return p.endLabel;
  }
  return std::nullopt;
}

bool isBound(const Traverser& traverser, const std::string& label) {
  return traverser.hasState() && traverser.state().labelled.find(label) != nullptr;
}

}  // namespace

Result<void> unionStep(StepCall& call) {
  std::vector<Traverser> outputs;
  for (std::size_t i = 0; i < call.step.args.size(); ++i) {
    auto child = childTraversal(call, i);
    if (!child) return fail(child.error());
    if (*child == nullptr) continue;
    auto results = runFor(call.frame, **child, call.popped.traverser);
    if (!results) return fail(results.error());
    append(outputs, std::move(*results));
  }
  return pushInOrder(call.frame, std::move(outputs), call.index + 1);
}

Result<void> coalesceStep(StepCall& call) {
  for (std::size_t i = 0; i < call.step.args.size(); ++i) {
    auto child = childTraversal(call, i);
    if (!child) return fail(child.error());
    if (*child == nullptr) continue;
    auto results = runFor(call.frame, **child, call.popped.traverser);
    if (!results) return fail(results.error());
    if (!results->empty()) return pushInOrder(call.frame, std::move(*results), call.index + 1);
  }
  return {};
}

Result<void> optionalStep(StepCall& call) {
  if (call.step.args.empty()) return {};
  auto child = childTraversal(call, 0);
  if (!child) return fail(child.error());
  if (*child == nullptr) return {};
  auto results = runFor(call.frame, **child, call.popped.traverser);
  if (!results) return fail(results.error());
  if (results->empty()) return call.frame.push(std::move(call.popped.traverser), call.index + 1);
  return pushInOrder(call.frame, std::move(*results), call.index + 1);
}

Result<void> chooseStep(StepCall& call) {
  const auto& args = call.step.args;
  if (args.empty()) return {};
  if (args.size() == 1) return runOptions(call, true);
  Frame& frame = call.frame;
  const Traverser& traverser = call.popped.traverser;
  // The condition: a predicate on the current value, or a traversal that yields.
  bool holds = false;
  if (auto predicate = valuePredicate(args[0])) {
    holds = valueMatches(traverser.value, *predicate);
  } else {
    auto condition = childTraversal(call, 0);
    if (!condition) return fail(condition.error());
    if (*condition != nullptr) {
      auto found = runChildTraversal(frame, traverser, **condition);
      if (!found) return fail(found.error());
      holds = *found;
    }
  }
  const std::size_t branchIndex = holds ? 1 : 2;
  if (branchIndex >= args.size()) {
    return frame.push(std::move(call.popped.traverser), call.index + 1);
  }
  auto branch = childTraversal(call, branchIndex);
  if (!branch) return fail(branch.error());
  if (*branch == nullptr) return {};
  auto results = runFor(frame, **branch, traverser);
  if (!results) return fail(results.error());
  return pushInOrder(frame, std::move(*results), call.index + 1);
}

Result<void> branchStep(StepCall& call) {
  if (call.step.args.empty()) return {};
  return runOptions(call, false);
}

Result<void> optionStep(StepCall& call) {
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

Result<std::unique_ptr<const query::StepArguments>> compileMatch(const CompiledStep& step) {
  auto out = std::make_unique<MatchArguments>();
  const auto& args = step.step->args;
  if (args.size() > kMaxMatchPatterns) {
    out->error = Error::UnsupportedGremlinArgument;
    return std::unique_ptr<const query::StepArguments>(std::move(out));
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i >= step.argumentTraversals.size() || !step.argumentTraversals[i]) {
      out->error = Error::UnsupportedGremlinArgument;
      break;
    }
    auto pattern = splitLabelledPattern(step.argumentTraversals[i]);
    if (!pattern) return fail(pattern.error());
    for (const auto& inner : *pattern->steps->steps) {
      if (bindsLabels(inner)) out->error = Error::UnsupportedGremlinArgument;
    }
    out->patterns.push_back(std::move(*pattern));
  }
  out->root = rootLabel(out->patterns);
  return std::unique_ptr<const query::StepArguments>(std::move(out));
}

Result<void> matchStep(StepCall& call) {
  const auto& match = call.compiled.argumentsAs<MatchArguments>();
  if (match.error) return fail(*match.error);
  const auto& patterns = match.patterns;
  if (patterns.empty()) return {};
  Frame& frame = call.frame;
  const std::uint64_t all =
      patterns.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << patterns.size()) - 1;

  Traverser first = call.popped.traverser;
  bool anyStartBound = false;
  for (const auto& p : patterns) {
    if (p.startLabel && isBound(first, *p.startLabel)) anyStartBound = true;
  }
  if (!anyStartBound && match.root) recordLabel(first, *match.root);

  struct State {
    Traverser traverser;
    std::uint64_t done;
  };
  std::vector<State> stack;
  stack.push_back(State{std::move(first), 0});
  std::vector<Traverser> outputs;
  std::uint32_t sinceCheck = 0;
  while (!stack.empty()) {
    if (++sinceCheck >= 1024) {
      sinceCheck = 0;
      KORVANE_TRY_VOID(frame.checkLimits());
    }
    if (stack.size() + outputs.size() > frame.options.maxPendingStates) {
      return fail(Error::QueryResultTooLarge);
    }
    State state = std::move(stack.back());
    stack.pop_back();
    if (state.done == all) {
      query::ValueMap bindings;
      for (const auto& p : patterns) {
        for (const auto* label : {&p.startLabel, &p.endLabel}) {
          if (!*label || bindings.find(**label) != nullptr) continue;
          if (auto value = labelledValue(state.traverser, **label)) {
            bindings.insert(**label, std::move(*value));
          }
        }
      }
      outputs.push_back(frame.derive(state.traverser, GremlinValue(std::move(bindings))));
      continue;
    }
    std::size_t chosen = patterns.size();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (state.done & (std::uint64_t{1} << i)) continue;
      const auto& start = patterns[i].startLabel;
      if (!start || isBound(state.traverser, *start)) {
        chosen = i;
        break;
      }
    }
    if (chosen == patterns.size()) return fail(Error::UnsupportedGremlinArgument);
    const LabelledPattern& pattern = patterns[chosen];
    Traverser input = state.traverser;
    if (pattern.startLabel) input.value = *labelledValue(state.traverser, *pattern.startLabel);
    auto results = runFor(frame, *pattern.steps, input);
    if (!results) return fail(results.error());
    // Pushed last result first, so the solutions come out in result order.
    for (auto it = results->rbegin(); it != results->rend(); ++it) {
      Traverser& result = *it;
      if (pattern.endLabel) {
        if (auto bound = labelledValue(result, *pattern.endLabel)) {
          if (!optionKeyEquals(result.value, *bound)) continue;
        } else {
          recordLabel(result, *pattern.endLabel);
        }
      }
      stack.push_back(State{std::move(result), state.done | (std::uint64_t{1} << chosen)});
    }
  }
  return pushInOrder(frame, std::move(outputs), call.index + 1);
}

}  // namespace korvane::exec::steps
