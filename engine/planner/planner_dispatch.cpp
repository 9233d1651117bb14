#include "engine/planner/planner_dispatch.h"

#include "base/clock.h"
#include "base/log.h"
#include "engine/planner/planner_plan.h"
#include "engine/planner/projection.h"
#include "engine/query/tuning_environment.h"
#include "engine/storage/service.h"
#include "engine/values/bytecode_format.h"

namespace korvane::planner {

using query::InterpretOptions;
using query::PlannerMode;

namespace {

constexpr std::string_view kScope = "interpreter";
constexpr std::string_view kModeVariable = "KORVANEDB_PLANNER_MODE";
constexpr std::string_view kTraceVariable = "KORVANEDB_TRACE_PROJECTION";

const query::EnvironmentSource& environmentOf(const InterpretOptions& options) {
  return options.environment ? *options.environment : query::processEnvironment();
}

bool pagesResults(OperatorKind terminal) {
  return terminal == OperatorKind::kId || terminal == OperatorKind::kValues ||
         terminal == OperatorKind::kValueMap;
}

// The planner cannot stop a page where a later request could resume it.
bool pagedRequest(const InterpretOptions& options, const PlannerPlan& plan) {
  return options.pagingBookmark != nullptr && !plan.operators.empty() &&
         pagesResults(plan.operators.back().kind);
}

std::string_view pagingReason(const PlannerPlan& plan) {
  return plan.operators.back().kind == OperatorKind::kId ? "id_paging" : "paging";
}

std::string stepLine(std::size_t index, const query::Step& step) {
  std::string args;
  for (std::size_t a = 0; a < step.args.size(); ++a) {
    if (a > 0) args += ", ";
    args += query::formatBytecode(step.args[a]);
  }
  return strCat(index, ": ", query::formatStepCall(step.name, args));
}

Result<DispatchResult> runPlan(InterpretOptions& options, const PlannerPlan& plan, bool trace) {
  if (options.service == nullptr) return fail(Error::NoDatabaseSelected);
  storage::Service& service = *options.service;
  const std::int64_t startMillis = monotonicMillis();
  auto access = service.beginReadAccess(storage::deadlineAfter(startMillis, options.timeoutMs));
  if (!access) return fail(access.error());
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
  KORVANE_TRY_VOID(access->commit());
  return DispatchResult{std::move(outcome->value), outcome->scalar};
}

}  // namespace

PlannerMode effectivePlannerMode(const InterpretOptions& options) {
  if (options.plannerMode != PlannerMode::kAuto) return options.plannerMode;
  const auto text = environmentOf(options).lookup(kModeVariable);
  if (text == "old") return PlannerMode::kLegacy;
  if (text == "planner") return PlannerMode::kForcePlanner;
  return PlannerMode::kAuto;
}

std::optional<Result<DispatchResult>> plannerDispatch(InterpretOptions& options,
                                                      const query::CompiledTraversal& traversal) {
  const query::StepList& steps = *traversal.steps;
  if (!steps.empty() && steps.back().name == "explain") return std::nullopt;
  const PlannerMode mode = effectivePlannerMode(options);
  if (mode == PlannerMode::kLegacy) return std::nullopt;
  const std::string_view modeName = mode == PlannerMode::kForcePlanner ? "force_planner" : "auto";
  const bool trace = environmentOf(options).lookup(kTraceVariable).has_value();

  const PlannerPlan plan = compilePlan(steps, 0);
  if (!plan.accepted()) {
    if (trace) {
      log::info(kScope, "planner_dispatch mode=", modeName,
                " engine=legacy reason=", *plan.rejection);
    }
    if (mode == PlannerMode::kForcePlanner) return fail(Error::PlannerOperatorUnsupported);
    return std::nullopt;
  }
  if (pagedRequest(options, plan)) {
    if (trace) {
      log::info(kScope, "planner_dispatch mode=", modeName,
                " engine=legacy reason=", pagingReason(plan));
    }
    if (mode == PlannerMode::kForcePlanner) return fail(Error::PlannerPagingUnsupported);
    return std::nullopt;
  }
  if (trace) {
    log::info(kScope, "planner_dispatch mode=", modeName,
              " engine=planner terminal=", query::operatorKindName(plan.operators.back().kind));
  }
  // A planner result is always whole: a paused flag left by an earlier request must
  // not turn it into a page.
  if (options.pagingBookmark != nullptr) options.pagingBookmark->paused = false;
  return runPlan(options, plan, trace);
}

std::vector<std::string> explainLines(const InterpretOptions& options, const query::StepList& steps,
                                      std::size_t sourceStepCount) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < steps.size(); ++i) lines.push_back(stepLine(i, steps[i]));
  const PlannerPlan plan = compilePlan(steps, sourceStepCount);
  const PlannerMode mode = effectivePlannerMode(options);
  const bool paged = plan.accepted() && !plan.operators.empty() &&
                     options.pagingBookmark != nullptr &&
                     plan.operators.back().kind == OperatorKind::kId;
  if (mode == PlannerMode::kLegacy) {
    lines.emplace_back("engine: legacy (forced)");
  } else if (!plan.accepted() || paged) {
    lines.emplace_back("engine: legacy (fallback)");
  } else {
    lines.emplace_back("engine: planner (ID pull)");
  }
  for (std::size_t i = 0; i < plan.operators.size(); ++i) {
    const PlannerOperator& op = plan.operators[i];
    lines.push_back(strCat("logical ", i, ": ", query::operatorKindName(op.kind), " ",
                           operatorFlowName(op.input), "->", operatorFlowName(op.output),
                           " source-step=", op.sourceStep));
  }
  for (RewriteRule rule : plan.rewrites) {
    lines.push_back(strCat("rewrite: ", rewriteRuleName(rule)));
  }
  if (!plan.accepted()) {
    lines.push_back("fallback: " + *plan.rejection);
  } else if (!paged && mode != PlannerMode::kLegacy) {
    lines.push_back(strCat("physical: pull vertex IDs -> ",
                           query::operatorKindName(plan.operators.back().kind)));
  }
  if (paged) lines.emplace_back("fallback: ID result resume requires P4");
  return lines;
}

}  // namespace korvane::planner
