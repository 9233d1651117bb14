/*
 * Picks one road for a run by trying the candidates in a fixed order, and lists the roads that
 * steps take inside the interpreter. The shorter chooser settles a trailing explain step, then
 * derives the run facts and hands over to the longer one, where the planner's verdict comes before
 * any shortcut. interpreterRoads works only from the rewrites and arguments already attached to
 * the compiled steps.
 */
#include "engine/query/roads.h"

#include <iterator>

#include "engine/exec/passes/id_walk_aggregate.h"
#include "engine/exec/passes/id_walk_count.h"
#include "engine/exec/passes/unroll_repeat_count.h"
#include "engine/exec/passes/vertex_source_fusion.h"
#include "engine/exec/steps/source_arguments.h"
#include "engine/gremlin/step_id.h"

namespace korvane::query {

namespace {

using exec::passes::SourceRoad;

Road sourceRoad(SourceRoad road) {
  switch (road) {
    case SourceRoad::kIds: return Road::kIdLookup;
    case SourceRoad::kScan: return Road::kScan;
    case SourceRoad::kLabelScan: return Road::kLabelScan;
    case SourceRoad::kSingleCondition: return Road::kSingleCondition;
    case SourceRoad::kMultiCondition: return Road::kMultiCondition;
  }
  return Road::kScan;
}

}  // namespace

std::string_view roadName(Road road) {
  // Indexed by the enumerator's value, so the names must stand in the order of Road. The assertion
  // checks only the number of names, and it relies on kUnrolledRepeatCount being the last
  // enumerator.
  static constexpr std::string_view kNames[] = {
      "explain",      "refused",          "planner",           "planner_top_n",
      "shortcut",     "group_count_pass", "interpreter",       "id_lookup",
      "scan",         "label_scan",       "single_condition",  "multi_condition",
      "source_count", "id_walk_count",    "id_walk_aggregate", "unrolled_repeat_count"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(Road::kUnrolledRepeatCount) + 1);
  return kNames[static_cast<std::size_t>(road)];
}

RoadChoice chooseRoad(const exec::InterpretOptions& options,
                      const gremlin::CompiledTraversal& traversal, const RunFacts& facts) {
  RoadChoice choice;
  // The choice is kept in the result even when the planner declines, so a caller can still read
  // the verdict.
  choice.planner = planner::choosePlanner(options, traversal);
  switch (choice.planner.verdict) {
    case planner::PlannerVerdict::kRuns:
      choice.road = choice.planner.topN ? Road::kPlannerTopN : Road::kPlanner;
      return choice;
    case planner::PlannerVerdict::kRefuses: choice.road = Road::kRefused; return choice;
    // Declining is the one verdict that falls through to the shortcuts and the interpreter.
    case planner::PlannerVerdict::kDeclines: break;
  }
  // A shortcut answers without running the steps one by one, so a run that has to write or to time
  // its steps is kept away from it.
  if (!facts.writes && !facts.profile) choice.shortcut = recogniseShortcut(traversal);
  if (choice.shortcut) {
    choice.road = choice.shortcut->kind == ShortcutKind::kGroupCountByKey ? Road::kGroupCountPass
                                                                          : Road::kShortcut;
    return choice;
  }
  choice.road = Road::kInterpreter;
  return choice;
}

RoadChoice chooseRoad(const exec::InterpretOptions& options,
                      const gremlin::CompiledTraversal& traversal) {
  // Tested before the planner is asked, so for explain the planner and shortcut members keep their
  // default values.
  if (!traversal.compiled.empty() && traversal.compiled.back().id == gremlin::StepId::kExplain) {
    RoadChoice choice;
    choice.road = Road::kExplain;
    return choice;
  }
  return chooseRoad(options, traversal, RunFacts{traversal.facts.writes, isProfileRun(traversal)});
}

// The leading source's road, then the first identifier walk. A walk only starts from
// a vertex the source emits, so none follows a source that counts its own ids; a
// profiled run walks nothing (its steps are timed one by one).
std::vector<Road> interpreterRoads(const gremlin::CompiledTraversal& traversal) {
  std::vector<Road> within;
  if (traversal.compiled.empty() || traversal[0].id != gremlin::StepId::kV) return within;
  const gremlin::CompiledStep& source = traversal[0];
  const auto* fusion = source.rewriteAs<exec::passes::SourceFusion>();
  if (fusion == nullptr) {
    // Without a fusion the source's own arguments decide; a source with no arguments object counts
    // as a scan.
    const bool ids =
        source.arguments != nullptr && source.argumentsAs<exec::steps::SourceArguments>().idMode;
    within.push_back(ids ? Road::kIdLookup : Road::kScan);
    return within;
  }
  within.push_back(sourceRoad(fusion->road));
  if (fusion->countIndex) {
    within.push_back(Road::kSourceCount);
    return within;
  }
  if (isProfileRun(traversal)) return within;
  // Starts behind the source and the steps fused into it: with fused = 2, steps 0 to 2 are passed
  // over and the search begins at 3. The first match ends it, so the list holds at most the
  // source's road and one walk.
  for (std::size_t i = 1 + fusion->fused; i < traversal.size(); ++i) {
    const gremlin::CompiledStep& step = traversal[i];
    if (step.rewriteAs<exec::passes::IdWalkCount>()) {
      within.push_back(Road::kIdWalkCount);
      break;
    }
    if (step.rewriteAs<exec::passes::IdWalkAggregate>()) {
      within.push_back(Road::kIdWalkAggregate);
      break;
    }
    if (step.rewriteAs<exec::passes::UnrolledRepeatCount>()) {
      within.push_back(Road::kUnrolledRepeatCount);
      break;
    }
  }
  return within;
}

}  // namespace korvane::query
