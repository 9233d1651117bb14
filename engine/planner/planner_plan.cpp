/*
 * Turns a list of steps into a flat list of operators and decides whether the projection engine
 * may run it. Each step takes its operator kind from its registry row, and the flow a step yields
 * becomes the input of the next. The step checks come first, then the rewrites, then validation of
 * the rewritten list. The first rejection found is the one that stays, and it does not stop the
 * compilation. Operators only point at steps, so the step list has to outlive the plan.
 */
#include "engine/planner/planner_plan.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "base/dassert.h"
#include "engine/gremlin/step_classifiers.h"
#include "engine/gremlin/step_registry.h"
#include "engine/planner/top_n_pass.h"

namespace korvane::planner {

namespace {

// A plan must end in one of these kinds. validate refuses them anywhere else, with values directly
// before a sum as the single exception.
bool isTerminal(OperatorKind kind) {
  return kind == OperatorKind::kId || kind == OperatorKind::kValues ||
         kind == OperatorKind::kValueMap || kind == OperatorKind::kCount ||
         kind == OperatorKind::kSum || kind == OperatorKind::kElement;
}

// The default passes the input through, which suits filters and cuts:
// V().hasLabel('a').values('b') flows none, vertex id, vertex id, scalar. A new kind that changes
// what a row is needs a case of its own here.
OperatorFlow outputFlow(OperatorKind kind, OperatorFlow input) {
  switch (kind) {
    case OperatorKind::kVertices:
    case OperatorKind::kVerticesByLabel:
    case OperatorKind::kAdjacentOut:
    case OperatorKind::kAdjacentIn:
    case OperatorKind::kAdjacentBoth: return OperatorFlow::kVertexId;
    case OperatorKind::kId:
    case OperatorKind::kValues:
    case OperatorKind::kValueMap:
    case OperatorKind::kCount:
    case OperatorKind::kSum:
    case OperatorKind::kElement: return OperatorFlow::kScalar;
    case OperatorKind::kUnsupportedStep: return OperatorFlow::kUnknown;
    default: return input;
  }
}

// A step without a registry row counts as needing no path; checkStep rejects it as unsupported.
bool needsPath(const gremlin::CompiledStep& step) {
  return step.info != nullptr && step.info->facts.needsPath;
}

// An operator carries only its step's name and arguments into the checks, so a step with child
// steps, an until or a flag is rejected. It also switches off the rewrites.
bool hasAttachments(const values::Step& step) {
  return step.childSteps != nullptr || step.untilAttached || step.stepFlag != 0;
}

// An empty text means the step passes. The kind is tested first because the arguments are judged
// against it.
std::string checkStep(const values::Step& step, OperatorKind kind) {
  if (kind == OperatorKind::kUnsupportedStep) return "unsupported step: " + step.name;
  if (!gremlin::argumentsSupported(step.args, kind)) return "unsupported arguments: " + step.name;
  if (hasAttachments(step)) return "nested/side-effect step: " + step.name;
  return {};
}

// The order matters: with identities gone first, V().identity().hasLabel('a') brings its source
// and label side by side for the next rewrite. The top-n pass then sees the shortened list.
void applyRewrites(PlannerPlan& plan) {
  auto& ops = plan.operators;
  for (auto it = ops.begin(); it != ops.end();) {
    if (it->kind == OperatorKind::kIdentity && it->args().empty()) {
      it = ops.erase(it);
      plan.rewrites.push_back(RewriteRule::kRemovePureIdentity);
    } else {
      ++it;
    }
  }
  // Only a source without ids qualifies, so V(1).hasLabel('a') keeps both operators.
  if (ops.size() >= 2 && ops[0].kind == OperatorKind::kVertices && ops[0].args().empty() &&
      ops[1].kind == OperatorKind::kHasLabel && ops[1].args().size() == 1 &&
      ops[1].args()[0].is(values::ValueKind::kString)) {
    // The merged operator takes the label step's name and argument but the source's position and
    // empty input. Leaving the copied vertex id input in place would break the flow check in
    // operatorsInStepOrder.
    const std::uint64_t source = ops[0].sourceStep;
    ops[0] = ops[1];
    ops[0].kind = OperatorKind::kVerticesByLabel;
    ops[0].sourceStep = source;
    ops[0].input = OperatorFlow::kNone;
    ops[0].output = OperatorFlow::kVertexId;
    ops.erase(ops.begin() + 1);
    plan.rewrites.push_back(RewriteRule::kPushLabelToSource);
  }
  applyTopNPass(plan);
}

// The operators of a plan run in the order of the steps they came from (a bounded
// top-n keeps the limit it came from behind it), the first
// reading nothing and each later one what the one before it yields.
bool operatorsInStepOrder(const std::vector<PlannerOperator>& ops) {
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const OperatorFlow before = i == 0 ? OperatorFlow::kNone : ops[i - 1].output;
    if (ops[i].input != before) return false;
    // Equal positions pass; only a step back is an error.
    if (i > 0 && ops[i].sourceStep < ops[i - 1].sourceStep) return false;
  }
  return true;
}

std::optional<std::string> validate(const std::vector<PlannerOperator>& ops) {
  if (ops.empty() ||
      (ops[0].kind != OperatorKind::kVertices && ops[0].kind != OperatorKind::kVerticesByLabel)) {
    return "vertex source required";
  }
  for (std::size_t i = 1; i < ops.size(); ++i) {
    const PlannerOperator& op = ops[i];
    std::optional<std::string> reason;
    const auto k = static_cast<unsigned>(op.kind);
    // The range test depends on the numeric values of OperatorKind, so renumbering that enum
    // changes which kinds are accepted here.
    if ((k >= 2 && k <= 13) || op.kind == OperatorKind::kPropertyRange ||
        op.kind == OperatorKind::kTopN || op.kind == OperatorKind::kCount ||
        op.kind == OperatorKind::kElement) {
      if (op.input != OperatorFlow::kVertexId) reason = "operator input kind unsupported";
    } else if (op.kind == OperatorKind::kSum) {
      // V().sum() fails here because its input is vertex ids. Looking at i - 1 is in range since
      // the loop starts at 1.
      if (op.input != OperatorFlow::kScalar || ops[i - 1].kind != OperatorKind::kValues) {
        reason = "sum requires values()";
      }
    } else {
      reason = "operator sequence unsupported";
    }
    const bool last = i + 1 == ops.size();
    // This reason replaces one set above for the same operator, while an earlier operator's reason
    // has already been returned.
    if (!last && isTerminal(op.kind) &&
        !(op.kind == OperatorKind::kValues && ops[i + 1].kind == OperatorKind::kSum)) {
      reason = "terminal operator must end traversal";
    }
    if (reason) return reason;
  }
  // A list holding only the source skips the loop and is refused here.
  if (!isTerminal(ops.back().kind)) return "terminal operator unsupported";
  return std::nullopt;
}

}  // namespace

std::string_view operatorFlowName(OperatorFlow flow) {
  static constexpr std::string_view kNames[] = {"none", "vertex_id", "scalar", "unknown"};
  // Names are looked up by enumerator value, so their order must follow the enum; here 3 + 1 gives
  // four names.
  static_assert(std::size(kNames) == static_cast<std::size_t>(OperatorFlow::kUnknown) + 1);
  return kNames[static_cast<std::size_t>(flow)];
}

std::string_view rewriteRuleName(RewriteRule rule) {
  static constexpr std::string_view kNames[] = {"remove_pure_identity", "push_label_to_source",
                                                "count_source_metadata", "bounded_top_n",
                                                "top_n_elements"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(RewriteRule::kTopNElements) + 1);
  return kNames[static_cast<std::size_t>(rule)];
}

PlannerPlan compilePlan(const gremlin::CompiledTraversal& traversal, std::size_t sourceStepCount) {
  PlannerPlan plan;
  // Set before any step is looked at, so this reason wins over every later one.
  if (sourceStepCount != 0) plan.rejection = "source instructions unsupported";
  const values::StepList& steps = *traversal.steps;
  // A single step with attachments or a path need turns off the rewrites for the whole list, not
  // just around that step.
  const bool rewrite = std::none_of(
      traversal.compiled.begin(), traversal.compiled.end(),
      [](const gremlin::CompiledStep& s) { return hasAttachments(*s.step) || needsPath(s); });
  OperatorFlow flow = OperatorFlow::kNone;
  plan.operators.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    PlannerOperator op;
    op.step = &steps[i];
    op.sourceStep = i;
    const gremlin::StepInfo* row = traversal[i].info;
    op.kind = row != nullptr ? row->facts.plannerOperator : OperatorKind::kUnsupportedStep;
    // has(key, predicate) is a comparison, not an equality.
    if (op.kind == OperatorKind::kPropertyEq && steps[i].args.size() == 2 &&
        steps[i].args[1].is(values::ValueKind::kPredicate)) {
      // Done before the flow and the argument check, since both use the final kind: has('age',
      // gt(30)) becomes a range, has('age', 30) stays an equality.
      op.kind = OperatorKind::kPropertyRange;
    }
    op.input = flow;
    op.output = outputFlow(op.kind, flow);
    op.pathStep = needsPath(traversal[i]);
    flow = op.output;
    if (!plan.rejection) {
      std::string reason = checkStep(steps[i], op.kind);
      if (!reason.empty()) plan.rejection = std::move(reason);
    }
    plan.operators.push_back(op);
  }
  if (rewrite) applyRewrites(plan);
  // Validation has to follow the rewrites, because the merged label source exists only after them.
  if (!plan.rejection) plan.rejection = validate(plan.operators);
  KORVANE_DASSERT(plan.rejection || operatorsInStepOrder(plan.operators));
  const auto& ops = plan.operators;
  // This only records the shortcut and leaves the operators alone; runProjection tests for the
  // same shape itself, so the two conditions must stay alike. V().identity().count() also
  // qualifies once its identity is removed.
  if (!plan.rejection && ops.size() == 2 && ops[0].kind == OperatorKind::kVertices &&
      ops[0].args().empty() && ops[1].kind == OperatorKind::kCount) {
    plan.rewrites.push_back(RewriteRule::kCountSourceMetadata);
  }
  return plan;
}

PlannerPlan compilePlan(const values::StepList& steps, std::size_t sourceStepCount) {
  auto copy = std::make_shared<const values::StepList>(steps);
  // The copy must live until the loop below has turned each pointer into an offset, for example 2
  // for the third step. That subtraction needs every operator to point into the copy, so a rewrite
  // may not introduce a step from elsewhere.
  PlannerPlan plan = compilePlan(*gremlin::identifySteps(copy), sourceStepCount);
  // The operators point into the copy; the same steps of `steps` outlive it.
  for (PlannerOperator& op : plan.operators) op.step = &steps[op.step - copy->data()];
  return plan;
}

}  // namespace korvane::planner
