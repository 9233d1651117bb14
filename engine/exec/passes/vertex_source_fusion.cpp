/*
 * Decides how many of the steps behind a V() the source takes over, and by which road. For each
 * V() step that qualifies, recognise reads the following steps into a SourceFusion as labels,
 * conditions and trailing text tests, roadOf picks the road from those fields, and fuse adds a
 * closing count or a limit window and the number of steps taken. Reading stops at the first step
 * that does not fit, so order matters: a label or condition behind a text test stays an ordinary
 * step.
 */
#include "engine/exec/passes/vertex_source_fusion.h"

#include <memory>
#include <utility>

#include "engine/exec/step_shapes.h"
#include "engine/exec/steps/source_arguments.h"
#include "engine/storage/index_probe.h"

namespace korvane::exec::passes {

namespace {

using gremlin::CompiledStep;
using gremlin::StepId;
using storage::PredicateKind;
using values::GremlinValue;
using values::ValueKind;

// The condition of has(key, value); none when the step cannot be fused (it then runs
// as an ordinary step).
std::optional<SourceCondition> conditionOf(const CompiledStep& compiled) {
  const values::Step& step = *compiled.step;
  if (compiled.id != StepId::kHas || step.args.size() != 2 ||
      !step.args[0].is(ValueKind::kString)) {
    return std::nullopt;
  }
  SourceCondition condition;
  condition.key = step.args[0].asString();
  // has('label', x) tests the label, not a property.
  if (condition.key == "label") return std::nullopt;
  const GremlinValue& value = step.args[1];
  // Points into the step's own arguments, so the step must outlive the condition.
  condition.test = &value;
  if (const auto* predicate = value.getIf<ValueKind::kPredicate>()) {
    auto kind = predicateByName(predicate->name);
    if (!kind || predicate->args.empty()) return std::nullopt;
    switch (*kind) {
      case PredicateKind::kEq:
      case PredicateKind::kNeq:
      case PredicateKind::kGt:
      case PredicateKind::kGte:
      case PredicateKind::kLt:
      case PredicateKind::kLte:
      case PredicateKind::kStartingWith:
      case PredicateKind::kContainingIgnoreCase: break;
      case PredicateKind::kInside:
      case PredicateKind::kBetween:
        if (predicate->args.size() < 2) return std::nullopt;
        break;
      // Other kinds end the run of conditions; some of them, such as kEndingWith and kContaining,
      // are picked up by textTestOf instead.
      default: return std::nullopt;
    }
    condition.predicate = *predicate;
    auto rangeable = [&](const GremlinValue& bound) {
      return indexComparesExactly(bound, *kind == PredicateKind::kEq);
    };
    // Every bound used must compare exactly. If one does not, `kind`, `first` and `second` stay
    // unset, yet the condition is still fused and carried by `predicate` and `test`.
    const bool exact = rangeable(predicate->args[0]) &&
                       (predicate->args.size() < 2 || rangeable(predicate->args[1]));
    // neq is no range an index serves.
    if (exact && *kind != PredicateKind::kNeq) {
      condition.kind = kind;
      condition.first = propertyLookupKey(predicate->args[0]);
      if (predicate->args.size() >= 2) condition.second = propertyLookupKey(predicate->args[1]);
    }
    return condition;
  }
  // A chain of predicates (gt(1).and(lt(5))) or any other traversal runs as a step.
  if (value.is(ValueKind::kBytecode)) return std::nullopt;
  // A value that does not compare exactly still gives a condition, with only `key` and `test` set.
  if (indexComparesExactly(value, true)) {
    condition.kind = PredicateKind::kEq;
    condition.first = propertyLookupKey(value);
  }
  return condition;
}

// The condition of has(key, <text test>('x')) for a test no index answers; none for
// any other step.
std::optional<SourceCondition> textTestOf(const CompiledStep& compiled) {
  const values::Step& step = *compiled.step;
  if (compiled.id != StepId::kHas || step.args.size() != 2 ||
      !step.args[0].is(ValueKind::kString)) {
    return std::nullopt;
  }
  const auto* predicate = step.args[1].getIf<ValueKind::kPredicate>();
  if (predicate == nullptr || predicate->args.size() != 1 ||
      !predicate->args[0].is(ValueKind::kString) || step.args[0].asString() == "label") {
    return std::nullopt;
  }
  // kAnd is not among the cases below, so an unknown predicate name falls to the default and is
  // refused.
  switch (predicateByName(predicate->name).value_or(PredicateKind::kAnd)) {
    case PredicateKind::kEndingWith:
    case PredicateKind::kContaining:
    case PredicateKind::kNotStartingWith:
    case PredicateKind::kNotEndingWith:
    case PredicateKind::kNotContaining: break;
    default: return std::nullopt;
  }
  SourceCondition condition;
  condition.key = step.args[0].asString();
  condition.test = &step.args[1];
  condition.predicate = *predicate;
  return condition;
}

std::optional<std::string> singleLabelOf(const CompiledStep& step) {
  const std::string* label = singleTextLabel(step);
  if (label == nullptr) return std::nullopt;
  return *label;
}

// The text tests from `at` on.
void takeTextTests(const gremlin::CompiledTraversal& list, std::size_t at, SourceFusion& out) {
  for (; at < list.size(); ++at) {
    auto test = textTestOf(list[at]);
    if (!test) return;
    out.textTests.push_back(std::move(*test));
  }
}

// V() hasLabel('person') has('age', gt(30)) has('name', endingWith('o')) gives firstLabel
// 'person', one entry in `more`, fused = 2 and one text test.
void recognise(const gremlin::CompiledTraversal& list, std::size_t index, SourceFusion& out) {
  std::size_t at = index + 1;
  if (at >= list.size()) return;
  if (auto label = singleLabelOf(list[at])) {
    out.firstLabel = std::move(label);
  } else if (auto condition = conditionOf(list[at])) {
    out.first = std::move(condition);
  } else {
    takeTextTests(list, at, out);
    return;
  }
  for (++at; at < list.size(); ++at) {
    // One label at most is taken, first or later. A second hasLabel is no condition either, so it
    // ends the run and keeps filtering as its own step.
    if (!out.firstLabel && !out.laterLabel) {
      if (auto label = singleLabelOf(list[at])) {
        out.laterLabel = std::move(label);
        continue;
      }
    }
    auto condition = conditionOf(list[at]);
    if (!condition) break;
    out.more.push_back(std::move(*condition));
  }
  // Counts the label and condition steps only; the text tests are counted apart, by the size of
  // `textTests`.
  out.fused = at - index - 1;
  takeTextTests(list, at, out);
}

// The one decision of which road the fused steps take.
SourceRoad roadOf(const SourceFusion& fusion) {
  if (!fusion.any()) return SourceRoad::kScan;
  if (fusion.firstLabel && !fusion.first && fusion.more.empty()) return SourceRoad::kLabelScan;
  if (fusion.first && !fusion.laterLabel && fusion.more.empty()) {
    return SourceRoad::kSingleCondition;
  }
  // Both hasLabel('a') has('k', 1) and has('k', 1) has('m', 2) end up here.
  return SourceRoad::kMultiCondition;
}

std::unique_ptr<SourceFusion> fuse(const gremlin::CompiledTraversal& list, std::size_t index) {
  auto out = std::make_unique<SourceFusion>();
  recognise(list, index, *out);
  out->road = roadOf(*out);
  const std::uint64_t at = index + 1 + out->fused;
  // The count must stand directly behind the fused steps: with a text test between them, `at` is
  // that test and no countIndex is set.
  if (out->any() && at + 1 == list.size() && isGlobalCount(list[at])) out->countIndex = at;
  const std::uint64_t after = at + out->textTests.size();
  // Only a leading V() takes the window, since a later V() runs for each incoming traverser while
  // a limit counts across all of them.
  if (index == 0 && after < list.size()) out->window = parseLimitRange(list[after]);
  if (out->countIndex) {
    out->takes = static_cast<std::uint32_t>(*out->countIndex - index);
  } else {
    // Two fused steps, one text test and a limit behind V() at index 0 give after = 4, so takes =
    // 3 + 1 = 4.
    out->takes = static_cast<std::uint32_t>(after - index - 1 + (out->window ? 1 : 0));
  }
  return out;
}

}  // namespace

void fuseVertexSource(gremlin::CompiledTraversal& traversal) {
  for (std::size_t i = 0; i < traversal.size(); ++i) {
    gremlin::CompiledStep& step = traversal.compiled[i];
    // The check for arguments has to come before argumentsAs reads them below.
    if (step.id != StepId::kV || step.rewrite || !step.arguments) continue;
    if (step.argumentsAs<steps::SourceArguments>().idMode) continue;
    // fuse always returns a rewrite, so a V() is marked even when no step behind it fits.
    step.rewrite = fuse(traversal, i);
  }
}

}  // namespace korvane::exec::passes
