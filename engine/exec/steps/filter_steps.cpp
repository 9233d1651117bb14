// Traversal filters and dedup: filter, not, and, or, where (a child traversal, a
// predicate on the current value, a predicate on a labelled value) and dedup.
// Filters pass the traverser on unchanged or drop it.

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/exec/child_traversal.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/labels.h"
#include "engine/exec/modulators.h"
#include "engine/exec/predicates.h"
#include "engine/exec/steps/child_arguments.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/side_effects.h"
#include "engine/exec/value_keys.h"
#include "engine/exec/value_match.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;

namespace {

Result<void> pass(StepCall& call, std::uint64_t next) {
  return call.frame.push(std::move(call.popped.traverser), next);
}

Result<void> passIf(StepCall& call, bool keep) {
  if (!keep) return {};
  return pass(call, call.index + 1);
}

// The child traversal of where() with its start and end labels taken off; a child
// that is one and(), or() or not() combines the patterns of its own children, each of
// which starts and ends at its own labels, as in Gremlin.
struct WherePattern {
  enum class Kind : std::uint8_t { kLeaf, kAnd, kOr, kNot };
  Kind kind = Kind::kLeaf;
  LabelledPattern leaf;
  std::vector<WherePattern> children;
};

struct WhereArguments final : gremlin::StepArguments {
  WherePattern pattern;
};

Result<WherePattern> compilePattern(const gremlin::CompiledRef& traversal) {
  WherePattern out;
  // An anonymous traversal may start with its "__" marker.
  std::size_t first = 0;
  while (traversal && first < traversal->size() &&
         (*traversal)[first].id == gremlin::StepId::kAnonymous &&
         (*traversal)[first].step->args.empty()) {
    ++first;
  }
  if (traversal && traversal->size() == first + 1) {
    const gremlin::CompiledStep& only = (*traversal)[first];
    using gremlin::StepId;
    const bool connective =
        only.id == StepId::kAnd || only.id == StepId::kOr || only.id == StepId::kNot;
    const bool allTraversals =
        !only.argumentTraversals.empty() &&
        std::all_of(only.argumentTraversals.begin(), only.argumentTraversals.end(),
                    [](const gremlin::CompiledRef& child) { return child != nullptr; });
    if (connective && allTraversals) {
      out.kind = only.id == StepId::kAnd  ? WherePattern::Kind::kAnd
                 : only.id == StepId::kOr ? WherePattern::Kind::kOr
                                          : WherePattern::Kind::kNot;
      for (const auto& child : only.argumentTraversals) {
        auto inner = compilePattern(child);
        if (!inner) return fail(inner.error());
        out.children.push_back(std::move(*inner));
      }
      return out;
    }
  }
  auto leaf = splitLabelledPattern(traversal);
  if (!leaf) return fail(leaf.error());
  out.leaf = std::move(*leaf);
  return out;
}

// The by() modulators of where(P) and where('a', P) in turn, as Gremlin applies them:
// the compared value takes the first, then each key the predicate names takes the
// next, left to right, starting again at the first when they run out.
class ByRotation {
 public:
  explicit ByRotation(std::span<const gremlin::CompiledStep> modulators)
      : modulators_(modulators) {}
  const gremlin::CompiledStep* next() { return modulatorFor(modulators_, used_++); }

 private:
  std::span<const gremlin::CompiledStep> modulators_;
  std::size_t used_ = 0;
};

// The arguments of `predicate` with every text that names a value (a key of the
// current map, a side effect or a label; where('a', P) reads them as select() does)
// replaced by that value, taken through its by(). A side effect stands as it is
// (where(within('x')) tests against the collection aggregate('x') filled); a text
// that names nothing stays a text. None when a by() has nothing to give: the
// traverser is dropped.
Result<std::optional<values::Predicate>> resolveKeys(Frame& frame, const Traverser& traverser,
                                                     values::Predicate predicate,
                                                     ByRotation& modulators) {
  for (auto& arg : predicate.args) {
    // A nested predicate may arrive as a chain (not(eq('a').or(eq('b')))): its
    // links name keys as much as a plain predicate's arguments do.
    if (auto nested = valuePredicate(arg)) {
      auto inner = resolveKeys(frame, traverser, std::move(*nested), modulators);
      if (!inner) return fail(inner.error());
      if (!*inner) return std::optional<values::Predicate>();
      arg = GremlinValue(std::move(**inner));
      continue;
    }
    if (!arg.is(ValueKind::kString)) continue;
    const gremlin::CompiledStep* by = modulators.next();
    auto named = scopedValue(frame, traverser, arg.asString());
    if (!named) return fail(named.error());
    if (!*named) continue;
    if ((*named)->sideEffect) {
      arg = std::move((*named)->value);
      continue;
    }
    auto modulated = byValue(frame, traverser, (*named)->value, by);
    if (!modulated) return fail(modulated.error());
    if (!modulated->has_value()) return std::optional<values::Predicate>();
    arg = std::move(**modulated);
  }
  return std::optional<values::Predicate>(std::move(predicate));
}

Result<bool> runPattern(StepCall& call, const LabelledPattern& pattern) {
  const Traverser& traverser = call.popped.traverser;
  Traverser input = traverser;
  if (pattern.startLabel) {
    auto start = labelledValue(traverser, *pattern.startLabel);
    if (!start) return false;
    input = traverser.withValue(std::move(*start));
  }
  if (!pattern.endLabel) return runChildTraversal(call.frame, input, *pattern.steps);
  auto end = labelledValue(traverser, *pattern.endLabel);
  if (!end) return false;
  std::vector<Traverser> inputs;
  inputs.push_back(std::move(input));
  auto results = runChild(call.frame, *pattern.steps, std::move(inputs));
  if (!results) return fail(results.error());
  for (const auto& result : *results) {
    if (optionKeyEquals(result.value, *end)) return true;
  }
  return false;
}

Result<bool> matchesPattern(StepCall& call, const WherePattern& pattern) {
  switch (pattern.kind) {
    case WherePattern::Kind::kLeaf: return runPattern(call, pattern.leaf);
    case WherePattern::Kind::kNot: {
      auto inner = matchesPattern(call, pattern.children.front());
      if (!inner) return fail(inner.error());
      return !*inner;
    }
    case WherePattern::Kind::kAnd:
    case WherePattern::Kind::kOr: {
      const bool any = pattern.kind == WherePattern::Kind::kOr;
      for (const auto& child : pattern.children) {
        auto inner = matchesPattern(call, child);
        if (!inner) return fail(inner.error());
        if (*inner == any) return any;
      }
      return !any;
    }
  }
  return false;
}

// The values one dedup step has let through in this run: elements by id, other
// values by their key text.
struct DedupSeen final : ParkedInput {
  std::unordered_set<std::uint64_t> vertices;
  std::unordered_set<std::uint64_t> edges;
  std::unordered_set<std::string> keys;

  bool hasInput() const override { return false; }
  std::uint64_t stepIndex() const override { return 0; }
  Result<void> release(Frame&) override { return {}; }

  // Element ids cost what the graph holds; a key text is as large as its value and
  // is charged to the query's budget.
  Result<bool> firstSight(Frame& frame, const GremlinValue& value) {
    if (const auto* v = value.getIf<ValueKind::kVertex>()) return vertices.insert(v->id).second;
    if (const auto* e = value.getIf<ValueKind::kEdge>()) return edges.insert(e->id).second;
    // A text is never the number it spells: "1" and 1 are two values.
    std::string key = distinctKeyText(value);
    if (keys.contains(key)) return false;
    KORVANE_TRY_VOID(held.add(frame.budget(), key.size() + sizeof(std::string)));
    keys.insert(std::move(key));
    return true;
  }
};

bool isLocal(const GremlinValue& arg) {
  return arg.is(ValueKind::kString) && arg.asString() == "local";
}

// dedup(local): the members of a list or set without repeats, as a set that keeps
// the order of first sight (what a user's driver reads as a set, not a list).
Result<void> dedupLocal(StepCall& call, std::uint64_t next) {
  GremlinValue& value = call.popped.traverser.value;
  std::vector<GremlinValue>* items = nullptr;
  if (value.is(ValueKind::kList)) items = &value.get<ValueKind::kList>().items;
  if (value.is(ValueKind::kSet)) items = &value.get<ValueKind::kSet>().items;
  if (items != nullptr) {
    DedupSeen seen;
    values::Set kept;
    for (auto& item : *items) {
      auto first = seen.firstSight(call.frame, item);
      if (!first) return fail(first.error());
      if (*first) kept.items.push_back(std::move(item));
    }
    value = GremlinValue(std::move(kept));
  }
  return pass(call, next);
}

}  // namespace

Result<std::unique_ptr<const gremlin::StepArguments>> compileWhere(
    const gremlin::CompiledStep& step) {
  auto args = std::make_unique<WhereArguments>();
  if (!step.argumentTraversals.empty() && step.argumentTraversals[0]) {
    auto pattern = compilePattern(step.argumentTraversals[0]);
    if (!pattern) return fail(pattern.error());
    args->pattern = std::move(*pattern);
  }
  return std::unique_ptr<const gremlin::StepArguments>(std::move(args));
}

Result<void> filterStep(StepCall& call) {
  const auto& args = call.step.args;
  if (args.empty()) return {};
  if (auto predicate = valuePredicate(args[0])) {
    return passIf(call, valueMatches(call.popped.traverser.value, *predicate));
  }
  auto child = childTraversal(call, 0);
  if (!child) return fail(child.error());
  if (*child == nullptr) return {};
  auto found = runChildTraversal(call.frame, call.popped.traverser, **child);
  if (!found) return fail(found.error());
  return passIf(call, *found);
}

Result<void> notStep(StepCall& call) {
  if (call.step.args.empty()) return {};
  auto child = childTraversal(call, 0);
  if (!child) return fail(child.error());
  if (*child == nullptr) return {};
  auto found = runChildTraversal(call.frame, call.popped.traverser, **child);
  if (!found) return fail(found.error());
  return passIf(call, !*found);
}

Result<void> andStep(StepCall& call) {
  const auto& args = call.step.args;
  if (args.empty()) return {};
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto child = childTraversal(call, i);
    if (!child) return fail(child.error());
    if (*child == nullptr) return {};
    auto found = runChildTraversal(call.frame, call.popped.traverser, **child);
    if (!found) return fail(found.error());
    if (!*found) return {};
  }
  return pass(call, call.index + 1);
}

Result<void> orStep(StepCall& call) {
  const auto& args = call.step.args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto child = childTraversal(call, i);
    if (!child) return fail(child.error());
    if (*child == nullptr) continue;
    auto found = runChildTraversal(call.frame, call.popped.traverser, **child);
    if (!found) return fail(found.error());
    if (*found) return pass(call, call.index + 1);
  }
  return {};
}

Result<void> whereStep(StepCall& call) {
  const auto& args = call.step.args;
  auto modulators = followingModulators(call.traversal, call.index, gremlin::StepId::kBy);
  const std::uint64_t next = call.index + 1 + modulators.size();
  if (args.empty()) return {};
  const Traverser& traverser = call.popped.traverser;
  Frame& frame = call.frame;

  // where(P): the current value against the predicate; where('a', P): the value key a
  // names (resolveKeys). Texts inside P that name values stand for those values.
  std::optional<GremlinValue> left;
  std::optional<values::Predicate> predicate;
  if (auto p = valuePredicate(args[0])) {
    left = traverser.value;
    predicate = std::move(p);
  } else if (args[0].is(ValueKind::kString)) {
    if (args.size() < 2) return {};
    predicate = valuePredicate(args[1]);
    if (!predicate) return {};
    auto start = scopeValue(frame, traverser, args[0].asString());
    if (!start) return fail(start.error());
    if (!*start) return {};
    left = std::move(*start);
  }
  if (predicate) {
    ByRotation rotation(modulators);
    auto leftValue = byValue(frame, traverser, *left, rotation.next());
    if (!leftValue) return fail(leftValue.error());
    if (!leftValue->has_value()) return {};
    auto resolved = resolveKeys(frame, traverser, std::move(*predicate), rotation);
    if (!resolved) return fail(resolved.error());
    if (!*resolved || !valueMatches(**leftValue, **resolved)) return {};
    return pass(call, next);
  }

  auto child = childTraversal(call, 0);
  if (!child) return fail(child.error());
  if (*child == nullptr) return {};
  const auto& pattern = call.compiled.argumentsAs<WhereArguments>().pattern;
  auto found = matchesPattern(call, pattern);
  if (!found) return fail(found.error());
  if (!*found) return {};
  return pass(call, next);
}

Result<void> dedupStep(StepCall& call) {
  auto modulators = followingModulators(call.traversal, call.index, gremlin::StepId::kBy);
  const std::uint64_t next = call.index + 1 + modulators.size();
  const auto& args = call.step.args;
  if (!args.empty() && isLocal(args[0])) return dedupLocal(call, next);
  // What passes is one traverser, however many it stood for.
  call.popped.traverser.bulk = 1;

  Frame& frame = call.frame;
  const Traverser& traverser = call.popped.traverser;
  // One set for every pass of a loop: a dedup in a repeat body lets each value
  // through once, whatever the pass.
  auto& seen = frame.parkedAcrossLoops<DedupSeen>(call.compiled);
  const gremlin::CompiledStep* by = modulatorFor(modulators, 0);

  // dedup('a','b'): the values under those labels together are the key.
  std::vector<GremlinValue> labelled;
  for (const auto& arg : args) {
    if (!arg.is(ValueKind::kString)) continue;
    auto value = labelledValue(traverser, arg.asString());
    if (!value) return {};
    auto modulated = byValue(frame, traverser, *value, by);
    if (!modulated) return fail(modulated.error());
    if (!modulated->has_value()) return {};
    labelled.push_back(std::move(**modulated));
  }
  if (!labelled.empty()) {
    auto first = seen.firstSight(frame, GremlinValue::ofList(std::move(labelled)));
    if (!first) return fail(first.error());
    if (!*first) return {};
    return pass(call, next);
  }
  if (by == nullptr) {
    auto first = seen.firstSight(frame, traverser.value);
    if (!first) return fail(first.error());
    if (!*first) return {};
    return pass(call, next);
  }
  auto key = byValue(frame, traverser, traverser.value, by);
  if (!key) return fail(key.error());
  if (!key->has_value()) return {};
  auto first = seen.firstSight(frame, **key);
  if (!first) return fail(first.error());
  if (!*first) return {};
  return pass(call, next);
}

}  // namespace korvane::exec::steps
