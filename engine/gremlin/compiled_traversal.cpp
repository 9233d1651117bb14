#include "engine/gremlin/compiled_traversal.h"

#include <span>
#include <string_view>
#include <utility>

#include "base/error_detail.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "engine/gremlin/normalize.h"
#include "engine/gremlin/predicate_names.h"
#include "engine/gremlin/step_classifiers.h"
#include "engine/gremlin/steps_of_argument.h"
#include "engine/values/nesting.h"

namespace korvane::gremlin {

namespace {

void absorbFacts(TraversalFacts& into, const CompiledTraversal* child) {
  if (child == nullptr) return;
  into.writes = into.writes || child->facts.writes;
  into.drops = into.drops || child->facts.drops;
  into.needsPath = into.needsPath || child->facts.needsPath;
}

Result<CompiledRef> compileList(const values::StepListRef& steps, const CompileHooks& hooks,
                                int depth) {
  if (!steps) return CompiledRef();
  return compileTraversal(steps, hooks, depth + 1);
}

// The steps that take a fixed number of by() modulators, and the words Gremlin refuses
// one more with. A step missing here takes one by() per key, label or comparator
// (order, project, select, path, tree, math, format, ...).
struct ByLimit {
  StepId step;
  std::size_t most;
  std::string_view refusal;
};
constexpr ByLimit kByLimits[] = {
    {StepId::kAggregate, 1, "Aggregate step can only have one by modulator"},
    {StepId::kStore, 1, "Aggregate step can only have one by modulator"},
    {StepId::kSample, 1, "Sample step can only have one by modulator"},
    {StepId::kDedup, 1, "Dedup step can only have one by modulator"},
    {StepId::kGroupCount, 1, "GroupCount step can only have one by modulator"},
    {StepId::kSack, 1, "Sack step can only have one by modulator"},
    {StepId::kValueMap, 1, "valueMap()/propertyMap() step can only have one by modulator"},
    {StepId::kGroup, 2, "The key and value traversals for group()-step have already been set"},
};

// Refuses a step followed by more by() modulators than it takes, as Gremlin does
// when the traversal is built: the extra one would otherwise be dropped unseen.
Result<void> checkByCount(const values::StepList& list, std::size_t index, StepId id) {
  for (const ByLimit& limit : kByLimits) {
    if (limit.step != id) continue;
    std::size_t count = 0;
    for (std::size_t i = index + 1; i < list.size() && stepId(list[i].name) == StepId::kBy; ++i) {
      ++count;
    }
    if (count <= limit.most) return {};
    setErrorDetail(limit.refusal);
    return fail(Error::TooManyModulators);
  }
  return {};
}

// Modulators a by() may stand after and still belong to the step before them
// (path().from('a').by('name')).
bool passesToOwner(StepId id) {
  return id == StepId::kBy || id == StepId::kWith || id == StepId::kFrom || id == StepId::kTo;
}

// Refuses a by() after a step that takes none (is(), count(), out()), as Gremlin does
// when the traversal is built: ignored, it would leave the answer unchanged without a
// word. propertyMap() takes one in Gremlin, though this engine reads none.
Result<void> checkByOwner(const values::StepList& list, std::size_t index, StepId id) {
  if (id != StepId::kBy) return {};
  std::size_t at = index;
  while (at > 0 && passesToOwner(stepId(list[at - 1].name))) --at;
  if (at == 0) return {};
  const StepInfo* owner = findStep(list[at - 1].name);
  if (owner == nullptr || (owner->facts.modulators & kModBy) != 0 ||
      owner->id == StepId::kPropertyMap) {
    return {};
  }
  setErrorDetail(strCat("The ", list[at - 1].name, "() step takes no by() modulator"));
  return fail(Error::TooManyModulators);
}

// Refuses a count, bound or probability of a slicing step that is no number
// (limit('2'), range('1', 3)), as Gremlin does: read as nothing it would cut the
// stream silently wrong. A leading scope (local, global) is no count.
Result<void> checkSliceCounts(const values::Step& step, StepId id) {
  switch (id) {
    case StepId::kLimit:
    case StepId::kRange:
    case StepId::kSkip:
    case StepId::kTail:
    case StepId::kSample:
    case StepId::kCoin:
    case StepId::kTimeLimit: break;
    default: return {};
  }
  std::span<const values::GremlinValue> counts(step.args);
  if (!counts.empty() && counts[0].is(values::ValueKind::kString) &&
      (counts[0].asString() == "local" || counts[0].asString() == "global")) {
    counts = counts.subspan(1);
  }
  for (const values::GremlinValue& count : counts) {
    if (count.is(values::ValueKind::kInt) || count.is(values::ValueKind::kLong) ||
        count.is(values::ValueKind::kDouble)) {
      continue;
    }
    setErrorDetail(
        strCat(step.name, "() takes a number, not a ", values::valueTypeName(count.kind())));
    return fail(Error::UnsupportedGremlinArgument);
  }
  return {};
}

bool isLoopModulator(StepId id) {
  return id == StepId::kTimes || id == StepId::kUntil || id == StepId::kEmit;
}

bool isLoopModulator(const values::Step& step) { return isLoopModulator(stepId(step.name)); }

// Refuses times(), until() or emit() with no repeat() beside them, as Gremlin does
// before the traversal runs: alone, they would loop over nothing.
Result<void> checkLoopModulator(const values::StepList& list, std::size_t index, StepId id) {
  if (!isLoopModulator(id)) return {};
  std::size_t after = index + 1;
  while (after < list.size() && isLoopModulator(list[after])) ++after;
  if (after < list.size() && stepId(list[after].name) == StepId::kRepeat) return {};
  std::size_t before = index;
  while (before > 0 && isLoopModulator(list[before - 1])) --before;
  if (before > 0 && stepId(list[before - 1].name) == StepId::kRepeat) return {};
  setErrorDetail("The repeat()-traversal was not defined");
  return fail(Error::UnsupportedGremlinArgument);
}

// Refuses inject() anywhere inside a repeat() body, as Gremlin does before the
// traversal runs: a start in the body would enter again on every pass.
Result<void> checkRepeatBody(const values::Step& step, StepId id) {
  if (id != StepId::kRepeat || !hasInjectStep(std::span<const values::Step>(&step, 1))) return {};
  setErrorDetail("The parent of inject()-step can not be repeat()-step");
  return fail(Error::UnsupportedGremlinArgument);
}

}  // namespace

Result<CompiledRef> compileArgumentTraversal(const values::GremlinValue& value,
                                             const CompileHooks& hooks, int depth) {
  if (depth > kMaxNormalizeDepth) return fail(Error::NestingTooDeep);
  if (const auto* bytecode = value.getIf<values::ValueKind::kBytecode>()) {
    // A chain of predicates (between(26, 30).or(gt(34))) is no traversal.
    const values::StepList& steps = (*bytecode)->steps;
    if (!steps.empty() && findStep(steps[0].name) == nullptr &&
        predicateNumberByName(steps[0].name)) {
      return CompiledRef();
    }
    return compileTraversal(stepListOf(*bytecode), hooks, depth + 1);
  }
  if (const auto* call = value.getIf<values::ValueKind::kPredicate>()) {
    // Only a call that names a step stands for a traversal; gt(3) and its kin are
    // predicates.
    if (findStep(call->name) == nullptr) return CompiledRef();
    auto steps = stepsOfArgument(value, depth + 1);
    if (!steps) return fail(steps.error());
    if (!*steps) return CompiledRef();
    return compileTraversal(std::move(*steps), hooks, depth + 1);
  }
  return CompiledRef();
}

Result<CompiledRef> compileTraversal(values::StepListRef steps, const CompileHooks& hooks,
                                     int depth) {
  if (depth > kMaxNormalizeDepth) return fail(Error::NestingTooDeep);
  auto traversal = std::make_shared<CompiledTraversal>();
  traversal->steps = std::move(steps);
  const values::StepList& list = *traversal->steps;
  traversal->compiled.resize(list.size());
  TraversalFacts& facts = traversal->facts;

  for (std::size_t i = 0; i < list.size(); ++i) {
    const values::Step& step = list[i];
    CompiledStep& out = traversal->compiled[i];
    out.step = &step;
    out.index = static_cast<std::uint32_t>(i);
    out.info = findStep(step.name);
    if (out.info == nullptr) {
      // A name no step has is refused before anything runs, even when no traverser
      // would ever reach it.
      log::warn("interpreter", "Unrecognized Gremlin step '", step.name, "'");
      setErrorDetail(step.name);
      return fail(Error::UnrecognizedGremlinStep);
    }
    out.id = out.info->id;
    KORVANE_TRY_VOID(checkByCount(list, i, out.id));
    KORVANE_TRY_VOID(checkByOwner(list, i, out.id));
    KORVANE_TRY_VOID(checkSliceCounts(step, out.id));
    KORVANE_TRY_VOID(checkLoopModulator(list, i, out.id));
    KORVANE_TRY_VOID(checkRepeatBody(step, out.id));
    {
      facts.writes = facts.writes || out.info->facts.writes;
      facts.drops = facts.drops || out.info->facts.drops;
      facts.needsPath = facts.needsPath || out.info->facts.needsPath;
    }

    out.argumentTraversals.reserve(step.args.size());
    for (const auto& arg : step.args) {
      CompiledRef child;
      if (arg.is(values::ValueKind::kBytecode) || arg.is(values::ValueKind::kPredicate)) {
        auto compiled = compileArgumentTraversal(arg, hooks, depth);
        if (!compiled) return fail(compiled.error());
        child = std::move(*compiled);
      }
      absorbFacts(facts, child.get());
      out.argumentTraversals.push_back(std::move(child));
    }

    for (auto [from, to] :
         {std::pair{&step.childSteps, &out.body}, std::pair{&step.untilSteps, &out.until},
          std::pair{&step.auxSteps, &out.aux}}) {
      // A body usually is the step list of one of the step's own bytecode
      // arguments: share what was compiled for it.
      for (std::size_t a = 0; a < step.args.size() && *from; ++a) {
        const auto* bytecode = step.args[a].getIf<values::ValueKind::kBytecode>();
        if (bytecode && &(*bytecode)->steps == from->get()) *to = out.argumentTraversals[a];
      }
      if (*to || !*from) continue;
      auto compiled = compileList(*from, hooks, depth);
      if (!compiled) return fail(compiled.error());
      *to = std::move(*compiled);
      absorbFacts(facts, to->get());
    }

    if (hooks.arguments != nullptr) {
      auto parsed = hooks.arguments(out);
      if (!parsed) return fail(parsed.error());
      out.arguments = std::move(*parsed);
    }
  }
  if (hooks.rewrite != nullptr) hooks.rewrite(*traversal);
  return CompiledRef(std::move(traversal));
}

CompiledRef identifySteps(values::StepListRef steps) {
  auto traversal = std::make_shared<CompiledTraversal>();
  traversal->steps = std::move(steps);
  const values::StepList& list = *traversal->steps;
  traversal->compiled.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    CompiledStep& out = traversal->compiled[i];
    out.step = &list[i];
    out.index = static_cast<std::uint32_t>(i);
    out.info = findStep(list[i].name);
    if (out.info != nullptr) out.id = out.info->id;
  }
  return traversal;
}

Result<CompiledRef> compileTopLevel(const values::StepList& steps, const CompileHooks& hooks) {
  auto normalized = normalizeSteps(steps, true);
  if (!normalized) return fail(normalized.error());
  return compileTraversal(std::make_shared<const values::StepList>(std::move(*normalized)), hooks);
}

}  // namespace korvane::gremlin
