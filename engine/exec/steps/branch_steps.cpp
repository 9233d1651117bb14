// Branching steps: union, coalesce, optional, choose (a condition with one or two
// branches, or a chooser with option() branches), branch and match. Each runs its
// child traversals over the traverser and continues with what they yield.

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/error_detail.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/labels.h"
#include "engine/exec/modulators.h"
#include "engine/exec/predicates.h"
#include "engine/exec/steps/child_arguments.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/match_patterns.h"
#include "engine/exec/value_match.h"

namespace korvane::exec::steps {

using exec::Traverser;
using gremlin::CompiledStep;
using gremlin::CompiledTraversal;
using values::GremlinValue;
using values::ValueKind;

namespace {

Result<std::vector<Traverser>> runFor(Frame& frame, const CompiledTraversal& child,
                                      const Traverser& traverser) {
  std::vector<Traverser> inputs;
  inputs.push_back(traverser);
  return runChild(frame, child, std::move(inputs));
}

// What a branching step gathers from its branches before it pushes it on, charged
// to the query's budget as it gathers: many branches that each copy a large value
// stop at the budget rather than after the last branch.
struct Gathered {
  std::vector<Traverser> list;
  values::HeldBytes held;

  Result<void> add(Frame& frame, Traverser traverser) {
    KORVANE_TRY_VOID(frame.hold(held, traverser.value));
    list.push_back(std::move(traverser));
    return {};
  }
  Result<void> add(Frame& frame, std::vector<Traverser> more) {
    for (auto& traverser : more) KORVANE_TRY_VOID(add(frame, std::move(traverser)));
    return {};
  }
  // Pushes them on in order; each is charged again as it is pushed.
  Result<void> pushOn(Frame& frame, std::uint64_t index) {
    held.clear();
    return pushInOrder(frame, std::move(list), index);
  }
};

enum class PickToken { kNone, kAny, kUnproductive };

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
  if (name == "unproductive") return PickToken::kUnproductive;
  return std::nullopt;
}

// Whether an option's key picks the chooser's value: a predicate (or a chain of
// them, between(26, 30).or(gt(34))) tests it, a traversal picks it when it yields
// anything for it, any other key must equal it.
Result<bool> optionMatches(Frame& frame, const Traverser& traverser, const GremlinValue& choice,
                           const CompiledStep& option) {
  const GremlinValue& key = option.step->args[0];
  if (auto predicate = valuePredicate(key)) return valueMatches(choice, *predicate);
  if (const CompiledTraversal* pick = option.argumentTraversal(0)) {
    return runChildTraversal(frame, traverser.withValue(choice), *pick);
  }
  return optionKeyEquals(choice, key);
}

// The options a traverser takes at choose(t) or branch(t): the branches whose keys
// match the chooser's first value (choose: the first such; branch: all), else the
// Pick.none branches, then the Pick.any branches; positions in `options`. A chooser
// that gives nothing matches no key: the Pick.unproductive branches take the
// traverser, then the Pick.any ones. `passThrough` is set when choose() found no
// branch for it that way: the traverser then goes on itself.
struct Picked {
  std::vector<std::size_t> options;
  bool passThrough = false;
};

// The options of `token`: for choose() (`firstOnly`) the first one given wins, as it
// does for any other key.
void addPicks(std::span<const CompiledStep> options, PickToken token, Picked& picked,
              bool firstOnly) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& args = options[i].step->args;
    if (args.size() >= 2 && pickToken(args[0]) == token) {
      picked.options.push_back(i);
      if (firstOnly) return;
    }
  }
}

Result<Picked> pickOptions(Frame& frame, const Traverser& traverser,
                           const CompiledTraversal& chooser, std::span<const CompiledStep> options,
                           bool firstMatchOnly) {
  auto chosen = runFor(frame, chooser, traverser);
  if (!chosen) return fail(chosen.error());
  Picked picked;
  if (chosen->empty()) {
    addPicks(options, PickToken::kUnproductive, picked, firstMatchOnly);
    picked.passThrough = picked.options.empty() && firstMatchOnly;
    addPicks(options, PickToken::kAny, picked, false);
    return picked;
  }
  const GremlinValue& choice = chosen->front().value;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& args = options[i].step->args;
    if (args.size() < 2 || pickToken(args[0])) continue;
    if (firstMatchOnly && !picked.options.empty()) break;
    auto matches = optionMatches(frame, traverser, choice, options[i]);
    if (!matches) return fail(matches.error());
    if (*matches) picked.options.push_back(i);
  }
  if (picked.options.empty()) {
    addPicks(options, PickToken::kNone, picked, firstMatchOnly);
    picked.passThrough = picked.options.empty() && firstMatchOnly;
  }
  addPicks(options, PickToken::kAny, picked, false);
  return picked;
}

// Whether any of the branches keeps state from one traverser to the next (see
// keepsStateAcrossTraversers): the step then gathers its traversers and runs each
// branch once over all that take it, as Gremlin shares a branch among them.
bool sharedBranches(std::span<const CompiledStep> options, std::size_t argument) {
  for (const auto& option : options) {
    const CompiledTraversal* branch = option.argumentTraversal(argument);
    if (branch != nullptr && keepsStateAcrossTraversers(*branch)) return true;
  }
  return false;
}

// The options choose() refuses, in Gremlin's words: Pick.any (only branch() takes it:
// choose() picks one branch, never every one) and a traversal as the key.
Result<void> refuseChooseOptions(std::span<const CompiledStep> options) {
  for (const auto& option : options) {
    const auto& args = option.step->args;
    if (args.empty()) continue;
    const auto token = pickToken(args[0]);
    if (token == PickToken::kAny) {
      setErrorDetail(
          "Choose step can not have an any-option as only one option per traverser is allowed");
      return fail(Error::UnsupportedGremlinArgument);
    }
    if (!token && !valuePredicate(args[0]) && option.argumentTraversal(0) != nullptr) {
      setErrorDetail("Traversal is not allowed as a Pick token for choose().option()");
      return fail(Error::UnsupportedGremlinArgument);
    }
  }
  return {};
}

// The chooser of choose(t) or branch(t): the traversal its argument stands for.
Result<const CompiledTraversal*> chooserOf(const CompiledStep& step) {
  if (const CompiledTraversal* chooser = step.argumentTraversal(0)) return chooser;
  if (const auto* named = step.step->args[0].getIf<ValueKind::kPredicate>()) {
    setErrorDetail(named->name);
    return fail(Error::UnrecognizedGremlinStep);
  }
  return static_cast<const CompiledTraversal*>(nullptr);
}

// choose(t)/branch(t) with options over all the traversers that reached the step:
// each branch runs once over those that took it, branches in the order written, then
// the traversers no branch took (choose).
Result<void> releaseOptions(Frame& frame, const CompiledTraversal& list, const CompiledStep& step,
                            std::vector<Traverser> traversers) {
  const bool firstMatchOnly = step.id == gremlin::StepId::kChoose;
  auto options = followingModulators(list, step.index, gremlin::StepId::kOption);
  const std::uint64_t next = step.index + 1 + options.size();
  auto chooser = chooserOf(step);
  if (!chooser) return fail(chooser.error());
  if (*chooser == nullptr) return {};
  std::vector<std::vector<Traverser>> takers(options.size());
  std::vector<Traverser> untaken;
  for (Traverser& traverser : traversers) {
    auto picked = pickOptions(frame, traverser, **chooser, options, firstMatchOnly);
    if (!picked) return fail(picked.error());
    for (std::size_t i : picked->options) takers[i].push_back(traverser);
    if (picked->passThrough) untaken.push_back(std::move(traverser));
  }
  Gathered outputs;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const CompiledTraversal* branch = options[i].argumentTraversal(1);
    if (branch == nullptr || takers[i].empty()) continue;
    auto results = runChild(frame, *branch, std::move(takers[i]), 0, /*keepBulk=*/true);
    if (!results) return fail(results.error());
    KORVANE_TRY_VOID(outputs.add(frame, std::move(*results)));
  }
  KORVANE_TRY_VOID(outputs.add(frame, std::move(untaken)));
  return outputs.pushOn(frame, next);
}

// The option() steps after choose(t) or branch(t), for one traverser (see pickOptions).
Result<void> runOptions(StepCall& call, bool firstMatchOnly) {
  auto options = followingModulators(call.traversal, call.index, gremlin::StepId::kOption);
  if (firstMatchOnly) KORVANE_TRY_VOID(refuseChooseOptions(options));
  if (sharedBranches(options, 1)) {
    return call.frame.parkAtBarrier(call.compiled, std::move(call.popped.traverser),
                                    &call.traversal, releaseOptions);
  }
  const std::uint64_t next = call.index + 1 + options.size();
  auto chooser = chooserOf(call.compiled);
  if (!chooser) return fail(chooser.error());
  if (*chooser == nullptr) return {};
  Frame& frame = call.frame;
  const Traverser& traverser = call.popped.traverser;
  auto picked = pickOptions(frame, traverser, **chooser, options, firstMatchOnly);
  if (!picked) return fail(picked.error());
  Gathered outputs;
  for (std::size_t i : picked->options) {
    const CompiledTraversal* branch = options[i].argumentTraversal(1);
    if (branch == nullptr) continue;
    auto results = runFor(frame, *branch, traverser);
    if (!results) return fail(results.error());
    KORVANE_TRY_VOID(outputs.add(frame, std::move(*results)));
  }
  if (picked->passThrough) KORVANE_TRY_VOID(outputs.add(frame, traverser));
  return outputs.pushOn(frame, next);
}

struct MatchArguments final : gremlin::StepArguments {
  MatchPlan plan;
  // A malformed match fails when a traverser reaches it.
  std::optional<Error> error;
};

}  // namespace

namespace {

// union() over all the traversers that reached it: each branch runs once over all of
// them, branches in the order written.
Result<void> releaseUnion(Frame& frame, const CompiledTraversal& /*list*/, const CompiledStep& step,
                          std::vector<Traverser> traversers) {
  Gathered outputs;
  for (std::size_t i = 0; i < step.step->args.size(); ++i) {
    const CompiledTraversal* branch = step.argumentTraversal(i);
    if (branch == nullptr) continue;
    auto results = runChild(frame, *branch, traversers, 0, /*keepBulk=*/true);
    if (!results) return fail(results.error());
    KORVANE_TRY_VOID(outputs.add(frame, std::move(*results)));
  }
  return outputs.pushOn(frame, step.index + 1);
}

// choose(condition, then, else) over all the traversers that reached it.
Result<void> releaseCondition(Frame& frame, const CompiledTraversal& /*list*/,
                              const CompiledStep& step, std::vector<Traverser> traversers);

// optional(x) over all the traversers that reached it: x runs once over those it
// yields for; the others go on themselves.
Result<void> releaseOptional(Frame& frame, const CompiledTraversal& /*list*/,
                             const CompiledStep& step, std::vector<Traverser> traversers) {
  const CompiledTraversal* child = step.argumentTraversal(0);
  std::vector<Traverser> taking;
  Gathered outputs;
  std::vector<Traverser> untaken;
  for (Traverser& traverser : traversers) {
    auto found = runChildTraversal(frame, traverser, *child);
    if (!found) return fail(found.error());
    (*found ? taking : untaken).push_back(std::move(traverser));
  }
  if (!taking.empty()) {
    auto results = runChild(frame, *child, std::move(taking), 0, /*keepBulk=*/true);
    if (!results) return fail(results.error());
    KORVANE_TRY_VOID(outputs.add(frame, std::move(*results)));
  }
  KORVANE_TRY_VOID(outputs.add(frame, std::move(untaken)));
  return outputs.pushOn(frame, step.index + 1);
}

// Whether choose(condition, ...) holds for a traverser.
Result<bool> conditionHolds(Frame& frame, const CompiledStep& step, const Traverser& traverser) {
  const GremlinValue& condition = step.step->args[0];
  if (auto predicate = valuePredicate(condition)) return valueMatches(traverser.value, *predicate);
  const CompiledTraversal* child = step.argumentTraversal(0);
  if (child == nullptr) {
    if (const auto* named = condition.getIf<ValueKind::kPredicate>()) {
      setErrorDetail(named->name);
      return fail(Error::UnrecognizedGremlinStep);
    }
    return false;
  }
  return runChildTraversal(frame, traverser, *child);
}

Result<void> releaseCondition(Frame& frame, const CompiledTraversal& /*list*/,
                              const CompiledStep& step, std::vector<Traverser> traversers) {
  std::vector<Traverser> branches[2];
  for (Traverser& traverser : traversers) {
    auto holds = conditionHolds(frame, step, traverser);
    if (!holds) return fail(holds.error());
    branches[*holds ? 0 : 1].push_back(std::move(traverser));
  }
  Gathered outputs;
  for (std::size_t b = 0; b < 2; ++b) {
    if (branches[b].empty()) continue;
    const std::size_t argument = b + 1;
    if (argument >= step.step->args.size()) {
      KORVANE_TRY_VOID(outputs.add(frame, std::move(branches[b])));
      continue;
    }
    const CompiledTraversal* branch = step.argumentTraversal(argument);
    if (branch == nullptr) continue;
    auto results = runChild(frame, *branch, std::move(branches[b]), 0, /*keepBulk=*/true);
    if (!results) return fail(results.error());
    KORVANE_TRY_VOID(outputs.add(frame, std::move(*results)));
  }
  return outputs.pushOn(frame, step.index + 1);
}

bool anyArgumentKeepsState(const CompiledStep& step, std::size_t from) {
  for (std::size_t i = from; i < step.step->args.size(); ++i) {
    const CompiledTraversal* child = step.argumentTraversal(i);
    if (child != nullptr && keepsStateAcrossTraversers(*child)) return true;
  }
  return false;
}

}  // namespace

Result<void> unionStep(StepCall& call) {
  for (std::size_t i = 0; i < call.step.args.size(); ++i) {
    auto child = childTraversal(call, i);
    if (!child) return fail(child.error());
  }
  if (anyArgumentKeepsState(call.compiled, 0)) {
    return call.frame.parkAtBarrier(call.compiled, std::move(call.popped.traverser),
                                    &call.traversal, releaseUnion);
  }
  Gathered outputs;
  for (std::size_t i = 0; i < call.step.args.size(); ++i) {
    const CompiledTraversal* child = call.compiled.argumentTraversal(i);
    if (child == nullptr) continue;
    auto results = runFor(call.frame, *child, call.popped.traverser);
    if (!results) return fail(results.error());
    KORVANE_TRY_VOID(outputs.add(call.frame, std::move(*results)));
  }
  return outputs.pushOn(call.frame, call.index + 1);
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
  if (keepsStateAcrossTraversers(**child)) {
    return call.frame.parkAtBarrier(call.compiled, std::move(call.popped.traverser),
                                    &call.traversal, releaseOptional);
  }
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
  if (anyArgumentKeepsState(call.compiled, 1)) {
    return frame.parkAtBarrier(call.compiled, std::move(call.popped.traverser), &call.traversal,
                               releaseCondition);
  }
  const Traverser& traverser = call.popped.traverser;
  auto holds = conditionHolds(frame, call.compiled, traverser);
  if (!holds) return fail(holds.error());
  const std::size_t branchIndex = *holds ? 1 : 2;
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

Result<std::unique_ptr<const gremlin::StepArguments>> compileMatch(const CompiledStep& step) {
  auto out = std::make_unique<MatchArguments>();
  std::vector<gremlin::CompiledRef> traversals = step.argumentTraversals;
  traversals.resize(step.step->args.size());
  auto plan = compileMatchPlan(traversals);
  if (plan) {
    out->plan = std::move(*plan);
  } else if (plan.error() == Error::UnsupportedGremlinArgument) {
    out->error = plan.error();
  } else {
    return fail(plan.error());
  }
  return std::unique_ptr<const gremlin::StepArguments>(std::move(out));
}

Result<void> matchStep(StepCall& call) {
  const auto& match = call.compiled.argumentsAs<MatchArguments>();
  if (match.error) return fail(*match.error);
  const MatchPlan& plan = match.plan;
  if (plan.patterns.empty()) return {};
  Frame& frame = call.frame;

  // A match that reads labels bound before it goes on from them; otherwise the
  // current value is its root label's.
  Traverser first = call.popped.traverser;
  bool anyStartBound = false;
  for (const auto& pattern : plan.patterns) {
    const auto& start = pattern.leaf.startLabel;
    if (start && first.hasState() && first.state().labelled.find(*start) != nullptr) {
      anyStartBound = true;
    }
  }
  if (!anyStartBound && plan.root) recordLabel(first, *plan.root);

  auto solutions = solveMatch(frame, plan, std::move(first));
  if (!solutions) return fail(solutions.error());
  Gathered outputs;
  for (const Traverser& solution : *solutions) {
    values::ValueMap bindings;
    for (const auto& label : plan.labels) {
      if (auto value = labelledValue(solution, label)) bindings.insert(label, std::move(*value));
    }
    KORVANE_TRY_VOID(outputs.add(frame, frame.derive(solution, GremlinValue(std::move(bindings)))));
  }
  return outputs.pushOn(frame, call.index + 1);
}

}  // namespace korvane::exec::steps
