#include "engine/planner/top_n_pass.h"

#include <algorithm>

#include "engine/gremlin/step_classifiers.h"

namespace korvane::planner {

namespace {

bool isCut(OperatorKind kind) {
  return kind == OperatorKind::kLimit || kind == OperatorKind::kRange;
}

// values(k).order()[.by(direction)] then a limit or range, at the end: the n smallest
// (or largest) values are the values of the n vertices that sort first by k, in the
// same order (values arrive in the order of their vertices, so ties keep it too). It
// becomes a top-n of the vertices by k, the cut, then values(k).
void sortValuesByTheirKey(PlannerPlan& plan) {
  auto& ops = plan.operators;
  if (ops.size() < 4 || !isCut(ops.back().kind)) return;
  const bool by = ops[ops.size() - 2].kind == OperatorKind::kBy;
  if (ops.size() < (by ? 5u : 4u)) return;
  const std::size_t valuesAt = ops.size() - (by ? 4 : 3);
  PlannerOperator& valuesOp = ops[valuesAt];
  if (valuesOp.kind != OperatorKind::kValues || ops[valuesAt + 1].kind != OperatorKind::kOrder ||
      valuesOp.input != OperatorFlow::kVertexId) {
    return;
  }
  if (by && gremlin::byNamesSortKey(ops[valuesAt + 2].args())) return;
  PlannerOperator top = valuesOp;
  top.kind = OperatorKind::kTopN;
  top.output = OperatorFlow::kVertexId;
  top.descending = by && gremlin::sortsDescending(ops[valuesAt + 2].args());
  PlannerOperator cut = ops.back();
  cut.input = OperatorFlow::kVertexId;
  cut.output = OperatorFlow::kVertexId;
  PlannerOperator read = valuesOp;
  // The values now come last: they take the cut's place in the step order.
  read.sourceStep = cut.sourceStep;
  read.input = OperatorFlow::kVertexId;
  ops.resize(valuesAt);
  ops.push_back(top);
  ops.push_back(cut);
  ops.push_back(read);
  plan.rewrites.push_back(RewriteRule::kBoundedTopN);
}

// A bounded top-n with no terminal step after it gives the vertices themselves: the
// plan ends in an element terminal that reads each kept vertex's label. Only behind a
// top-n, whose rows are few: a plain vertex stream is the interpreter's, whose fused
// source roads read it as well.
void emitTopNElements(PlannerPlan& plan) {
  auto& ops = plan.operators;
  if (ops.empty() || ops.back().output != OperatorFlow::kVertexId) return;
  const bool topN = std::any_of(ops.begin(), ops.end(), [](const PlannerOperator& op) {
    return op.kind == OperatorKind::kTopN;
  });
  if (!topN) return;
  PlannerOperator element = ops.back();
  element.kind = OperatorKind::kElement;
  element.input = OperatorFlow::kVertexId;
  element.output = OperatorFlow::kScalar;
  element.descending = false;
  element.pathStep = false;
  ops.push_back(element);
  plan.rewrites.push_back(RewriteRule::kTopNElements);
}

// Straight behind a scan of every vertex or of one label, the top-n may read its key's
// index rather than the scan.
void markIndexWalk(PlannerPlan& plan) {
  auto& ops = plan.operators;
  if (ops.size() > 1 && ops[1].kind == OperatorKind::kTopN &&
      (ops[0].kind == OperatorKind::kVerticesByLabel ||
       (ops[0].kind == OperatorKind::kVertices && ops[0].args().empty()))) {
    ops[1].walksIndex = true;
  }
}

}  // namespace

void applyTopNPass(PlannerPlan& plan) {
  auto& ops = plan.operators;
  for (std::size_t i = 0; i + 2 < ops.size(); ++i) {
    if (ops[i].kind == OperatorKind::kOrder && ops[i + 1].kind == OperatorKind::kBy &&
        gremlin::byNamesSortKey(ops[i + 1].args()) && isCut(ops[i + 2].kind)) {
      PlannerOperator top = ops[i + 1];
      top.kind = OperatorKind::kTopN;
      top.input = ops[i].input;
      top.output = ops[i].input;
      top.sourceStep = ops[i + 2].sourceStep;
      top.descending = gremlin::sortsDescending(top.args());
      ops[i] = top;
      ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      plan.rewrites.push_back(RewriteRule::kBoundedTopN);
    }
  }
  sortValuesByTheirKey(plan);
  if (!plan.rejection) emitTopNElements(plan);
  markIndexWalk(plan);
}

}  // namespace korvane::planner
