/*
 * Decides whether a compiled traversal runs on the planner, runs it there, and describes the
 * decision as explain text. choosePlanner compiles the plan and gathers verdict, row bound, paging
 * and top-n position in one PlannerChoice; plannerDispatch acts on that choice and explainLines
 * prints it, so neither decides again. plannerDispatch gives nullopt when the caller has to run
 * the traversal another way, and otherwise the result or error of the run. A run reads inside
 * options.heldWrite when there is one, else in a read access that it begins and commits itself.
 */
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
using exec::PagingBookmark;
using exec::PlannerMode;

namespace {

// The planner runs every plan it accepts, paged or not: a paged request's rows go
// out in pages only where a page can end after any row and the next request resume
// after that row's vertex, and only when they may not fit in one page.
void decide(const InterpretOptions& options, PlannerChoice& choice) {
  const PlannerPlan& plan = choice.plan;
  const PlannerMode mode = choice.mode;
  using Why = PlannerChoice::Why;
  // The legacy mode is tested before the plan, so the reason is "forced" even for a plan that
  // would have been rejected as well.
  if (mode == PlannerMode::kLegacy) {
    choice.verdict = PlannerVerdict::kDeclines;
    choice.why = Why::kForced;
    return;
  }
  // A rejected plan is an error only under kForcePlanner, where falling back would hide that the
  // planner cannot take it. In the other mode the verdict is kDeclines, which plannerDispatch
  // turns into nullopt.
  if (!plan.accepted()) {
    const bool forced = mode == PlannerMode::kForcePlanner;
    choice.verdict = forced ? PlannerVerdict::kRefuses : PlannerVerdict::kDeclines;
    choice.why = Why::kRejected;
    if (forced) choice.error = Error::PlannerOperatorUnsupported;
    return;
  }
  choice.verdict = PlannerVerdict::kRuns;
  choice.rowBound = rowBound(plan.operators);
  // Without a bookmark the request is not paged, so choice.paging keeps its initial value.
  if (options.pagingBookmark == nullptr) return;
  using Paging = PlannerChoice::Paging;
  // An unknown bound counts as not fitting. With a pageSize of 100, a bound of 100 fits and gives
  // kWhole; a bound of 101, or none, gives kResumes if pagesResumeAfterVertex holds for the
  // operators, and kWhole if not.
  const bool fits = choice.rowBound && *choice.rowBound <= options.pageSize;
  choice.paging =
      !fits && pagesResumeAfterVertex(plan.operators) ? Paging::kResumes : Paging::kWhole;
}

std::string stepLine(std::size_t index, const values::Step& step) {
  std::string args;
  for (std::size_t a = 0; a < step.args.size(); ++a) {
    if (a > 0) args += ", ";
    args += values::formatBytecode(step.args[a]);
  }
  return strCat(index, ": ", values::formatStepCall(step.name, args));
}

Result<DispatchResult> runPlan(InterpretOptions& options, const PlannerChoice& choice, bool trace) {
  const PlannerPlan& plan = choice.plan;
  if (options.service == nullptr) return fail(Error::NoDatabaseSelected);
  storage::Service& service = *options.service;
  // Taken before the read access begins, so time spent waiting for the access counts against the
  // same timeout as the projection.
  const std::int64_t startMillis = monotonicMillis();
  // A run inside a held write transaction reads it, so that it sees the writes made
  // there before it.
  std::optional<storage::TransactionAccess> own;
  storage::TransactionAccess* access = options.heldWrite;
  if (access == nullptr) {
    auto begun = service.beginReadAccess(storage::deadlineAfter(startMillis, options.timeoutMs));
    if (!begun) return fail(begun.error());
    // access points into own, which therefore has to live until the projection is done. Under a
    // held write own stays empty, and that is how the commit further down knows to leave the
    // caller's transaction open.
    access = &own.emplace(std::move(*begun));
  }
  ProjectionContext context;
  context.graph = &service.graph();
  context.txn = access->txn();
  context.startMillis = startMillis;
  context.timeoutMs = options.timeoutMs;
  context.shutdownFlag = options.shutdownFlag;
  context.trace = trace;
  // Neighbours are checked unless the capabilities promise that they always exist; a graph that
  // reports no capabilities is judged by kDefaultCapabilities.
  context.checkNeighbours = !context.graph->capabilities()
                                 .value_or(storage::kDefaultCapabilities)
                                 .neighboursAlwaysExist();
  PagingBookmark* bookmark = options.pagingBookmark;
  // The projection is handed the bookmark only when pages can resume. For kWhole the context gets
  // neither page nor pageSize, although the request has a bookmark.
  if (choice.paging == PlannerChoice::Paging::kResumes) {
    context.page = bookmark;
    context.pageSize = options.pageSize;
  }
  // The access object aborts the transaction on every early return.
  auto outcome = runProjection(context, plan, options.sink, options.maxPendingStates);
  if (!outcome) return fail(outcome.error());
  if (own) KORVANE_TRY_VOID(own->commit());
  // plannerDispatch cleared paused before the run, so a set flag here means that this projection
  // ended a page.
  const bool paged = bookmark != nullptr && bookmark->paused;
  // A result that ended is whole: nothing is left to resume.
  if (bookmark != nullptr && !paged) bookmark->length = 0;
  return DispatchResult{std::move(outcome->value), outcome->scalar, paged};
}

// How the plan's source reads the vertices: by ids, from a property index (kept to
// the source's label where the store can), or by a scan. Empty for a plan whose
// source is the vertex count alone.
Result<std::string> sourceLine(const InterpretOptions& options, const PlannerPlan& plan) {
  const auto& ops = plan.operators;
  const std::size_t length = chainLengthOf(ops);
  if (length == 0) return std::string();
  const PlannerOperator& source = ops[0];
  // Ids come first: a source with ids is reported as such even if a later filter could have been
  // answered by an index.
  if (source.kind == OperatorKind::kVertices && !source.args().empty()) {
    return std::string("source: vertices by id");
  }
  std::string label;
  if (source.kind == OperatorKind::kVerticesByLabel) {
    label = values::formatBytecode(source.args()[0]);
  }
  // Holds for a plan ending in a count whose chain is the unlabelled source alone. A label or a
  // longer chain goes on to the index and scan answers below.
  if (length == 1 && ops.back().kind == OperatorKind::kCount && label.empty()) {
    return std::string("source: vertex count");
  }
  // A probe only names a key that an index could answer. Without a service, or when the store has
  // no index serving that key, the answer falls through to the scan lines at the end.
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
  // Both conditions can be answered without a transaction, so a store that cannot walk number
  // indexes costs no read access.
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
  // A range keeps rows up to its end, since the skipped ones must be ordered too: range(5, 20)
  // keeps 20 rows, not 15. Otherwise the first argument is the count, so limit(10) keeps 10.
  const values::GremlinValue& n = ops[i + 1].kind == OperatorKind::kRange ? cut[1] : cut[0];
  const std::string key = values::formatBytecode(ops[i].args()[0]);
  std::string line = strCat("top_n: ", key, ops[i].descending ? " desc" : " asc", ", at most ",
                            values::formatBytecode(n), " rows kept");
  bool walks = false;
  // The store is asked about an index only when the sort argument is text and the plan marked the
  // top-n as able to walk one; otherwise no read access is begun.
  if (const auto* text = ops[i].args()[0].getIf<values::ValueKind::kString>();
      text != nullptr && choice.topNMayWalk) {
    auto indexed = walksIndexOn(options, *text);
    if (!indexed) return fail(indexed.error());
    walks = *indexed;
  }
  if (walks) {
    // walksIndexOn tells that the index exists, not what it holds, so the line has to name both
    // ways of reading.
    line += strCat(", read from the ", ops[i].descending ? "highest" : "lowest",
                   " end of the index on ", key,
                   " while it holds numbers alone, else while the source is read");
  } else {
    line += " while the source is read";
  }
  line += ", no traversers";
  return std::optional<std::string>(std::move(line));
}

// How a paged request's rows go out; none for a request that is not paged.
std::optional<std::string> pagingLine(const InterpretOptions& options,
                                      const PlannerChoice& choice) {
  using Paging = PlannerChoice::Paging;
  switch (choice.paging) {
    case Paging::kNone: return std::nullopt;
    case Paging::kResumes:
      return strCat("paging: a page ends after ", options.pageSize,
                    " rows where the source reads in id order; the same request resumes "
                    "after the vertex of its last row");
    case Paging::kWhole: break;
  }
  // kWhole has two causes, and the comparison made in decide tells them apart: either the bound
  // fits in one page, or no page could be resumed.
  if (choice.rowBound && *choice.rowBound <= options.pageSize) {
    return strCat("paging: at most ", *choice.rowBound, " rows, sent whole");
  }
  return std::string("paging: rows sent whole, no page of them can be resumed");
}

}  // namespace

PlannerMode effectivePlannerMode(const InterpretOptions& options) {
  // A mode set on the request wins over the environment's. If both are kAuto, the result is kAuto.
  if (options.plannerMode != PlannerMode::kAuto) return options.plannerMode;
  return options.environmentPlannerMode;
}

std::string_view PlannerChoice::reason() const {
  switch (why) {
    case Why::kNone: break;
    case Why::kForced: return "forced";
    // This view points into plan.rejection, so it must not outlive the choice. decide sets
    // kRejected only for a plan that is not accepted.
    case Why::kRejected: return *plan.rejection;
  }
  return {};
}

PlannerChoice choosePlanner(const InterpretOptions& options,
                            const gremlin::CompiledTraversal& traversal,
                            std::size_t sourceStepCount) {
  PlannerChoice choice;
  // Compiled even when the mode is kLegacy, so that explainLines can still list the logical
  // operators. Plan and mode must both be set before decide, which reads them from the choice.
  choice.plan = compilePlan(traversal, sourceStepCount);
  choice.mode = effectivePlannerMode(options);
  decide(options, choice);
  const auto& ops = choice.plan.operators;
  // A top-n always has its cut behind it.
  for (std::size_t i = 0; i + 1 < ops.size(); ++i) {
    // Stopping one short of the end keeps ops[i + 1] valid for topNLine, which reads the cut from
    // there. Only the first top-n is recorded.
    if (ops[i].kind != OperatorKind::kTopN) continue;
    choice.topN = i;
    choice.topNMayWalk = ops[i].walksIndex;
    break;
  }
  return choice;
}

std::optional<Result<DispatchResult>> plannerDispatch(InterpretOptions& options,
                                                      const PlannerChoice& choice) {
  // A forced legacy run leaves before the trace output, so it logs no dispatch line.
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
    // A refusal is a failed Result inside the optional and ends the request with that error;
    // nullopt means that nothing has run yet.
    if (choice.verdict == PlannerVerdict::kRefuses) return fail(choice.error);
    return std::nullopt;
  }
  if (trace) {
    log::info(log_scope::kInterpreter, "planner_dispatch mode=", modeName,
              " engine=planner terminal=", gremlin::operatorKindName(plan.operators.back().kind));
  }
  // Only this run's own page may leave the flag set: one left by an earlier request
  // must not turn its result into a page.
  if (options.pagingBookmark != nullptr) options.pagingBookmark->paused = false;
  return runPlan(options, choice, trace);
}

Result<std::vector<std::string>> explainLines(const InterpretOptions& options,
                                              const values::StepList& written,
                                              const PlannerChoice& choice) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < written.size(); ++i) lines.push_back(stepLine(i, written[i]));
  const PlannerPlan& plan = choice.plan;
  const PlannerMode mode = choice.mode;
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
  // A rejection is printed even when the legacy engine was forced. An accepted plan under kLegacy
  // gets neither this line nor the physical ones, because it does not run.
  if (!plan.accepted()) {
    lines.push_back("fallback: " + *plan.rejection);
  } else if (choice.runs()) {
    // The plan itself is not run here, but the source and top-n lines may open a read access to
    // ask about indexes, so explaining can fail with a storage error.
    auto source = sourceLine(options, plan);
    if (!source) return fail(source.error());
    if (!source->empty()) lines.push_back(std::move(*source));
    auto top = topNLine(options, choice);
    if (!top) return fail(top.error());
    if (*top) lines.push_back(std::move(**top));
    lines.push_back(strCat("physical: pull vertex IDs -> ",
                           gremlin::operatorKindName(plan.operators.back().kind)));
    if (auto paging = pagingLine(options, choice)) lines.push_back(std::move(*paging));
  }
  return lines;
}

}  // namespace korvane::planner
