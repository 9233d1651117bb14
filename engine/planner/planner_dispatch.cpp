#include "engine/planner/planner_dispatch.h"

#include <optional>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/planner/planner_plan.h"
#include "engine/planner/projection.h"
#include "engine/planner/projection_operators.h"
#include "engine/storage/index_probe.h"
#include "engine/storage/service.h"
#include "engine/values/bytecode_format.h"

namespace korvane::planner {

using exec::InterpretOptions;
using exec::PlannerMode;

namespace {

bool pagesResults(OperatorKind terminal) {
  return terminal == OperatorKind::kId || terminal == OperatorKind::kValues ||
         terminal == OperatorKind::kValueMap;
}

// The planner cannot stop a page where a later request could resume it, so a paged
// request whose terminal pages goes to the interpreter. A forced planner runs a paged
// values or valueMap whole (one page), and refuses a paged id, whose resume it lacks.
void decide(const InterpretOptions& options, PlannerChoice& choice) {
  const PlannerPlan& plan = choice.plan;
  const PlannerMode mode = choice.mode;
  using Why = PlannerChoice::Why;
  auto declines = [&](Why why) {
    choice.verdict = PlannerVerdict::kDeclines;
    choice.why = why;
  };
  auto refuses = [&](Why why, Error error) {
    choice.verdict = PlannerVerdict::kRefuses;
    choice.why = why;
    choice.error = error;
  };
  if (mode == PlannerMode::kLegacy) return declines(Why::kForced);
  if (!plan.accepted()) {
    if (mode == PlannerMode::kForcePlanner) {
      return refuses(Why::kRejected, Error::PlannerOperatorUnsupported);
    }
    return declines(Why::kRejected);
  }
  choice.verdict = PlannerVerdict::kRuns;
  const OperatorKind terminal = plan.operators.back().kind;
  if (options.pagingBookmark == nullptr || !pagesResults(terminal)) return;
  const bool id = terminal == OperatorKind::kId;
  if (mode != PlannerMode::kForcePlanner) return declines(id ? Why::kIdPaging : Why::kPaging);
  if (id) refuses(Why::kIdPaging, Error::PlannerPagingUnsupported);
}

std::string stepLine(std::size_t index, const values::Step& step) {
  std::string args;
  for (std::size_t a = 0; a < step.args.size(); ++a) {
    if (a > 0) args += ", ";
    args += values::formatBytecode(step.args[a]);
  }
  return strCat(index, ": ", values::formatStepCall(step.name, args));
}

Result<DispatchResult> runPlan(InterpretOptions& options, const PlannerPlan& plan, bool trace) {
  if (options.service == nullptr) return fail(Error::NoDatabaseSelected);
  storage::Service& service = *options.service;
  const std::int64_t startMillis = monotonicMillis();
  // A run inside a held write transaction reads it, so that it sees the writes made
  // there before it.
  std::optional<storage::TransactionAccess> own;
  storage::TransactionAccess* access = options.heldWrite;
  if (access == nullptr) {
    auto begun = service.beginReadAccess(storage::deadlineAfter(startMillis, options.timeoutMs));
    if (!begun) return fail(begun.error());
    access = &own.emplace(std::move(*begun));
  }
  ProjectionContext context;
  context.graph = &service.graph();
  context.txn = access->txn();
  context.startMillis = startMillis;
  context.timeoutMs = options.timeoutMs;
  context.shutdownFlag = options.shutdownFlag;
  context.trace = trace;
  context.checkNeighbours = !context.graph->capabilities()
                                 .value_or(storage::kDefaultCapabilities)
                                 .neighboursAlwaysExist();
  // The access object aborts the transaction on every early return.
  auto outcome = runProjection(context, plan, options.sink, options.maxPendingStates);
  if (!outcome) return fail(outcome.error());
  if (own) KORVANE_TRY_VOID(own->commit());
  return DispatchResult{std::move(outcome->value), outcome->scalar};
}

// How the plan's source reads the vertices: by ids, from a property index (kept to
// the source's label where the store can), or by a scan. Empty for a plan whose
// source is the vertex count alone.
Result<std::string> sourceLine(const InterpretOptions& options, const PlannerPlan& plan) {
  const auto& ops = plan.operators;
  const std::size_t length = chainLengthOf(ops);
  if (length == 0) return std::string();
  const PlannerOperator& source = ops[0];
  if (source.kind == OperatorKind::kVertices && !source.args().empty()) {
    return std::string("source: vertices by id");
  }
  std::string label;
  if (source.kind == OperatorKind::kVerticesByLabel) {
    label = values::formatBytecode(source.args()[0]);
  }
  if (length == 1 && ops.back().kind == OperatorKind::kCount && label.empty()) {
    return std::string("source: vertex count");
  }
  const std::optional<IndexProbe> probe = indexProbe(ops, length);
  if (probe && options.service != nullptr) {
    storage::Service& service = *options.service;
    std::optional<storage::TransactionAccess> own;
    storage::TransactionAccess* access = options.heldWrite;
    if (access == nullptr) {
      auto begun =
          service.beginReadAccess(storage::deadlineAfter(monotonicMillis(), options.timeoutMs));
      if (!begun) return fail(begun.error());
      access = &own.emplace(std::move(*begun));
    }
    auto indexed = storage::vertexIndexServes(service.graph(), access->txn(), probe->key);
    if (!indexed) return fail(indexed.error());
    const bool narrowed = storage::indexNarrowsToLabel(
        service.graph(), label.empty() ? std::nullopt : std::optional<std::string_view>(label));
    if (own) KORVANE_TRY_VOID(own->commit());
    if (*indexed) {
      std::string line = strCat(
          "source: index on ", values::formatBytecode(values::GremlinValue::ofString(probe->key)),
          " answers ", gremlin::operatorKindName(ops[probe->operatorIndex].kind),
          " source-step=", ops[probe->operatorIndex].sourceStep);
      if (!label.empty()) {
        line += narrowed ? strCat(", only label ", label, " read")
                         : strCat(", label ", label, " tested per vertex");
      }
      return line;
    }
  }
  return label.empty() ? std::string("source: scan of every vertex")
                       : strCat("source: scan of label ", label);
}

// Whether the store walks number indexes and holds a vertex index on `key`.
Result<bool> walksIndexOn(const InterpretOptions& options, std::string_view key) {
  if (options.service == nullptr || !options.service->graph().hasNumberIndexWalk()) return false;
  storage::Service& service = *options.service;
  auto access =
      service.beginReadAccess(storage::deadlineAfter(monotonicMillis(), options.timeoutMs));
  if (!access) return fail(access.error());
  auto indexed = storage::vertexIndexServes(service.graph(), access->txn(), key);
  if (!indexed) return fail(indexed.error());
  KORVANE_TRY_VOID(access->commit());
  return *indexed;
}

// How a bounded top-n reads its rows: the sort key beside each id in the source's
// own pass, at most n of them kept; or, straight behind a scan, from the end of the
// key's index where it holds numbers alone.
Result<std::optional<std::string>> topNLine(const InterpretOptions& options,
                                            const PlannerChoice& choice) {
  if (!choice.topN) return std::optional<std::string>();
  const auto& ops = choice.plan.operators;
  const std::size_t i = *choice.topN;
  const auto& cut = ops[i + 1].args();
  const values::GremlinValue& n = ops[i + 1].kind == OperatorKind::kRange ? cut[1] : cut[0];
  const std::string key = values::formatBytecode(ops[i].args()[0]);
  std::string line = strCat("top_n: ", key, ops[i].descending ? " desc" : " asc", ", at most ",
                            values::formatBytecode(n), " rows kept");
  bool walks = false;
  if (const auto* text = ops[i].args()[0].getIf<values::ValueKind::kString>();
      text != nullptr && choice.topNMayWalk) {
    auto indexed = walksIndexOn(options, *text);
    if (!indexed) return fail(indexed.error());
    walks = *indexed;
  }
  if (walks) {
    line += strCat(", read from the ", ops[i].descending ? "highest" : "lowest",
                   " end of the index on ", key,
                   " while it holds numbers alone, else while the source is read");
  } else {
    line += " while the source is read";
  }
  line += ", no traversers";
  return std::optional<std::string>(std::move(line));
}

}  // namespace

PlannerMode effectivePlannerMode(const InterpretOptions& options) {
  if (options.plannerMode != PlannerMode::kAuto) return options.plannerMode;
  return options.environmentPlannerMode;
}

std::string_view PlannerChoice::reason() const {
  switch (why) {
    case Why::kNone: break;
    case Why::kForced: return "forced";
    case Why::kRejected: return *plan.rejection;
    case Why::kPaging: return "paging";
    case Why::kIdPaging: return "id_paging";
  }
  return {};
}

PlannerChoice choosePlanner(const InterpretOptions& options, const values::StepList& steps,
                            std::size_t sourceStepCount) {
  PlannerChoice choice;
  choice.plan = compilePlan(steps, sourceStepCount);
  choice.mode = effectivePlannerMode(options);
  decide(options, choice);
  const auto& ops = choice.plan.operators;
  // A top-n always has its cut behind it.
  for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
    if (ops[i].kind != OperatorKind::kTopN) continue;
    choice.topN = i;
    choice.topNMayWalk = topNMayWalkIndex(ops, i);
    break;
  }
  return choice;
}

std::optional<Result<DispatchResult>> plannerDispatch(InterpretOptions& options,
                                                      const PlannerChoice& choice) {
  if (choice.mode == PlannerMode::kLegacy) return std::nullopt;
  const std::string_view modeName =
      choice.mode == PlannerMode::kForcePlanner ? "force_planner" : "auto";
  const bool trace = options.traceProjection;
  const PlannerPlan& plan = choice.plan;
  if (!choice.runs()) {
    if (trace) {
      log::info(log_scope::kInterpreter, "planner_dispatch mode=", modeName,
                " engine=legacy reason=", choice.reason());
    }
    if (choice.verdict == PlannerVerdict::kRefuses) return fail(choice.error);
    return std::nullopt;
  }
  if (trace) {
    log::info(log_scope::kInterpreter, "planner_dispatch mode=", modeName,
              " engine=planner terminal=", gremlin::operatorKindName(plan.operators.back().kind));
  }
  // A planner result is always whole: a paused flag left by an earlier request must
  // not turn it into a page.
  if (options.pagingBookmark != nullptr) options.pagingBookmark->paused = false;
  return runPlan(options, plan, trace);
}

Result<std::vector<std::string>> explainLines(const InterpretOptions& options,
                                              const values::StepList& written,
                                              const PlannerChoice& choice) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < written.size(); ++i) lines.push_back(stepLine(i, written[i]));
  const PlannerPlan& plan = choice.plan;
  const PlannerMode mode = choice.mode;
  using Why = PlannerChoice::Why;
  const bool paged = choice.why == Why::kPaging || choice.why == Why::kIdPaging;
  if (mode == PlannerMode::kLegacy) {
    lines.emplace_back("engine: legacy (forced)");
  } else if (!choice.runs()) {
    lines.emplace_back("engine: legacy (fallback)");
  } else {
    lines.emplace_back("engine: planner (ID pull)");
  }
  for (std::size_t i = 0; i < plan.operators.size(); ++i) {
    const PlannerOperator& op = plan.operators[i];
    lines.push_back(strCat("logical ", i, ": ", gremlin::operatorKindName(op.kind), " ",
                           operatorFlowName(op.input), "->", operatorFlowName(op.output),
                           " source-step=", op.sourceStep));
  }
  for (RewriteRule rule : plan.rewrites) {
    lines.push_back(strCat("rewrite: ", rewriteRuleName(rule)));
  }
  if (!plan.accepted()) {
    lines.push_back("fallback: " + *plan.rejection);
  } else if (choice.runs()) {
    auto source = sourceLine(options, plan);
    if (!source) return fail(source.error());
    if (!source->empty()) lines.push_back(std::move(*source));
    auto top = topNLine(options, choice);
    if (!top) return fail(top.error());
    if (*top) lines.push_back(std::move(**top));
    lines.push_back(strCat("physical: pull vertex IDs -> ",
                           gremlin::operatorKindName(plan.operators.back().kind)));
  }
  if (choice.why == Why::kIdPaging) {
    lines.emplace_back("fallback: ID result resume requires P4");
  } else if (paged) {
    lines.emplace_back("fallback: paged results resume on the interpreter");
  }
  return lines;
}

}  // namespace korvane::planner
