#include "engine/query/roads.h"

#include <iterator>

#include "engine/exec/id_adjacency.h"
#include "engine/exec/steps/step_roads.h"
#include "engine/gremlin/step_id.h"

namespace korvane::query {

namespace {

using exec::steps::SourceRoad;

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

bool toVertices(gremlin::StepId id) {
  return id == gremlin::StepId::kOut || id == gremlin::StepId::kIn || id == gremlin::StepId::kBoth;
}

}  // namespace

std::string_view roadName(Road road) {
  static constexpr std::string_view kNames[] = {
      "explain",      "refused",          "planner",           "planner_top_n",
      "shortcut",     "group_count_pass", "interpreter",       "id_lookup",
      "scan",         "label_scan",       "single_condition",  "multi_condition",
      "source_count", "id_walk_count",    "id_walk_aggregate", "unrolled_repeat_count"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(Road::kUnrolledRepeatCount) + 1);
  return kNames[static_cast<std::size_t>(road)];
}

RoadChoice chooseRoad(const exec::InterpretOptions& options, const values::StepList& steps,
                      const RunFacts& facts) {
  RoadChoice choice;
  choice.planner = planner::choosePlanner(options, steps);
  switch (choice.planner.verdict) {
    case planner::PlannerVerdict::kRuns:
      choice.road = choice.planner.topN ? Road::kPlannerTopN : Road::kPlanner;
      return choice;
    case planner::PlannerVerdict::kRefuses: choice.road = Road::kRefused; return choice;
    case planner::PlannerVerdict::kDeclines: break;
  }
  if (!facts.writes && !facts.profile) choice.shortcut = recogniseShortcut(steps);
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
  const values::StepList& steps = *traversal.steps;
  if (!traversal.compiled.empty() && traversal.compiled.back().id == gremlin::StepId::kExplain) {
    RoadChoice choice;
    choice.road = Road::kExplain;
    return choice;
  }
  return chooseRoad(options, steps, RunFacts{traversal.facts.writes, isProfileRun(steps)});
}

// The leading source's road, then the first identifier walk. A walk only starts from
// a vertex the source emits, so none follows a source that counts its own ids; a
// profiled run walks nothing (its steps are timed one by one).
std::vector<Road> interpreterRoads(const gremlin::CompiledTraversal& traversal) {
  std::vector<Road> within;
  const values::StepList& steps = *traversal.steps;
  if (traversal.compiled.empty() || traversal[0].id != gremlin::StepId::kV) return within;
  const exec::steps::SourceShape source = exec::steps::vertexSourceShape(traversal, 0);
  within.push_back(sourceRoad(source.road));
  if (source.countFused) {
    within.push_back(Road::kSourceCount);
    return within;
  }
  if (isProfileRun(steps)) return within;
  for (std::size_t i = 1 + source.fusedSteps; i < traversal.size(); ++i) {
    if (toVertices(traversal[i].id)) {
      if (exec::matchAdjacencyCount(steps, i)) {
        within.push_back(Road::kIdWalkCount);
        break;
      }
      if (exec::matchAdjacencyAggregate(steps, i)) {
        within.push_back(Road::kIdWalkAggregate);
        break;
      }
    } else if (traversal[i].id == gremlin::StepId::kRepeat &&
               exec::steps::unrolledRepeatCount(traversal, i)) {
      within.push_back(Road::kUnrolledRepeatCount);
      break;
    }
  }
  return within;
}

}  // namespace korvane::query
