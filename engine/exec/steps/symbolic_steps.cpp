// Symbolic steps: smtProve lets a traverser pass only when the external solver
// proves its constraint for every value of the variables; explodeSymbolic writes a
// constraint into the graph as one vertex per node.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "engine/exec/predicates.h"
#include "engine/exec/smt_solver.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/symbolic_forms.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::SymbolicExpr;
using values::ValueKind;

namespace {

constexpr std::int64_t kSolverTimeLimitMs = 15'000;

std::string constraintKey(const values::Step& step) {
  if (!step.args.empty() && step.args[0].is(ValueKind::kString)) return step.args[0].asString();
  return "require";
}

// The sorts the step's map argument binds (text values only).
SymbolicSortTable sortBindings(const values::Step& step) {
  SymbolicSortTable sorts;
  if (step.args.size() < 2) return sorts;
  const auto* map = step.args[1].getIf<ValueKind::kMap>();
  if (map == nullptr) return sorts;
  for (const auto& [name, sort] : *map) {
    if (sort.is(ValueKind::kString)) sorts[name] = sort.asString();
  }
  return sorts;
}

// The constraint a vertex stores under `key`; none when absent or not symbolic.
Result<std::optional<SymbolicExpr>> storedConstraint(Frame& frame, std::uint64_t vertex,
                                                     const std::string& key) {
  auto stored = frame.graph().getVertexProperty(frame.txn, vertex, key);
  if (!stored) return fail(stored.error());
  if (!stored->has_value() || (*stored)->kind() != storage::PropertyKind::kSymbolic) {
    return std::optional<SymbolicExpr>();
  }
  auto value = propertyToValue(frame.graph(), frame.txn, **stored);
  if (!value) return fail(value.error());
  return std::optional<SymbolicExpr>(value->get<ValueKind::kSymbolic>().expr());
}

}  // namespace

Result<void> smtProveStep(StepCall& call) {
  Frame& frame = call.frame;
  const GremlinValue& value = call.popped.traverser.value;
  SymbolicSortTable sorts;
  std::optional<SymbolicExpr> constraint;
  if (const auto* symbolic = value.getIf<ValueKind::kSymbolic>()) {
    constraint = symbolic->expr();
    sorts = sortBindings(call.step);
  } else if (const auto* vertex = value.getIf<ValueKind::kVertex>()) {
    KORVANE_TRY_VOID(frame.requireGraph());
    if (values::skipTextMarker(vertex->label).starts_with("Symbolic")) {
      auto read = readSymbolicExprMap(frame.graph(), frame.txn, vertex->id, sorts);
      if (!read) return fail(read.error());
      constraint = std::move(*read);
    } else {
      auto stored = storedConstraint(frame, vertex->id, constraintKey(call.step));
      if (!stored) return fail(stored.error());
      constraint = std::move(*stored);
      sorts = sortBindings(call.step);
    }
  }
  if (!constraint) return {};

  std::set<std::string> names;
  collectSymbolicVars(*constraint, names);
  std::vector<std::pair<std::string, std::string>> declarations;
  for (const auto& name : names) {
    auto sort = sorts.find(name);
    declarations.emplace_back(name, sort != sorts.end() ? sort->second : "Int");
  }

  // The solver is a program of its own, which a run kept inside the process may not
  // start.
  if (frame.options.denyOutsideAccess) return fail(Error::Unsupported);
  // The solver gets no more time than the traversal has left.
  SolverRunOptions options;
  const std::int64_t elapsed = monotonicMillis() - frame.startMillis;
  const std::int64_t left =
      static_cast<std::int64_t>(std::min<std::uint64_t>(
          frame.options.timeoutMs, static_cast<std::uint64_t>(INT64_MAX / 2))) -
      std::max<std::int64_t>(elapsed, 0);
  if (left <= 0) return fail(Error::TraversalTimeout);
  options.timeoutMs = std::min(kSolverTimeLimitMs, left);
  auto outcome = runSmtProve(options, *constraint, declarations);
  if (!outcome) return fail(outcome.error());
  if (*outcome != SmtOutcome::kProved) return {};
  return frame.push(std::move(call.popped.traverser), call.index + 1);
}

Result<void> explodeSymbolicStep(StepCall& call) {
  Frame& frame = call.frame;
  const GremlinValue& value = call.popped.traverser.value;
  std::optional<SymbolicExpr> constraint;
  if (const auto* symbolic = value.getIf<ValueKind::kSymbolic>()) {
    constraint = symbolic->expr();
  } else if (const auto* vertex = value.getIf<ValueKind::kVertex>()) {
    KORVANE_TRY_VOID(frame.requireGraph());
    auto stored = storedConstraint(frame, vertex->id, constraintKey(call.step));
    if (!stored) return fail(stored.error());
    constraint = std::move(*stored);
  }
  if (!constraint) return {};
  KORVANE_TRY_VOID(frame.requireGraph());
  auto root = writeSymbolicExprMap(frame.graph(), frame.txn, *constraint, sortBindings(call.step));
  if (!root) return fail(root.error());
  auto stored = frame.graph().getVertex(frame.txn, *root);
  if (!stored) return fail(stored.error());
  values::Vertex vertex;
  vertex.id = *root;
  vertex.label = std::string(values::skipTextMarker(stored->label));
  return frame.push(frame.derive(call.popped.traverser, GremlinValue(std::move(vertex))),
                    call.index + 1);
}

}  // namespace korvane::exec::steps
