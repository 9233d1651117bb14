#pragma once
// The roads a traversal can take, and the one chooser that names the road for a run.
// interpret() runs the road chooseRoad returns and explain() prints from the same
// choice, so the road explain names is the road a run takes. Read this header to know
// how a traversal runs and why; each road's own file holds how.
//
// The choice, in order:
//   1. A last explain() step: nothing runs (kExplain).
//   2. The planner (engine/planner/planner_dispatch.h), unless the mode is legacy
//      ("old"): a traversal whose steps compile to a plan runs on the projection
//      engine (kPlanner, or kPlannerTopN when its plan holds a bounded top-n). A
//      forced planner refuses what it cannot run (kRefused). Paging never changes
//      the road: a paged request takes the road an unpaged one takes, and the road
//      decides whether its rows go out in pages (a page only where the same request
//      can resume it) or whole.
//   3. An aggregate shortcut (aggregate_shortcuts.h), for a read run that is not
//      profiled: kShortcut, or kGroupCountPass for a group count by a key.
//   4. The interpreter (kInterpreter), which runs the steps one by one, except where
//      a step takes a road of its own. interpreterRoads lists those, in step order:
//      the leading V() reads its vertices one way (kIdLookup .. kMultiCondition,
//      with kSourceCount when it counts its own ids), and the first adjacency chain
//      or repeat loop ending in a count or a number reduction is walked over ids
//      (kIdWalkCount, kIdWalkAggregate, kUnrolledRepeatCount). Those shapes were
//      marked once, when the traversal was compiled, by the rewrite passes
//      (exec/passes/rewrite_passes.h); the steps run what the marks say and
//      interpreterRoads and explain() read the same marks, so a run computes nothing
//      twice.
//
// What is decided only while the run reads the store stays with the road that reads
// it: whether a key's index serves a condition (storage::probePropertyIndex, the same
// probe for every road), and whether a top-n's index holds numbers alone.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/exec/run_options.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/planner/planner_dispatch.h"
#include "engine/query/aggregate_shortcuts.h"
#include "engine/values/step.h"

namespace korvane::query {

enum class Road : std::uint8_t {
  // Roads of the whole traversal.

  // ...explain(): the explain lines; nothing runs.
  kExplain,
  // A forced planner ("planner" mode) and a traversal it cannot run: the run fails
  // with PlannerOperatorUnsupported.
  kRefused,
  // The projection engine: V() or V(ids) [hasLabel(l)], then has, hasLabel, out,
  // in, both, dedup, identity, limit and range, ending in id(), values(k),
  // valueMap(..), count() or values(k).sum(). It pulls vertex ids and builds no
  // traverser; a has right after the source (behind label tests) is asked of the
  // key's index first; V().count() reads the vertex counter.
  kPlanner,
  // The projection engine with a bounded top-n: order().by(k[, dir]) then limit(n)
  // or range(a, b), or values(k).order()[.by(dir)] then a cut, ending in a terminal
  // of kPlanner or in the vertices themselves. Straight behind V() or
  // V().hasLabel(l), the rows come from the end of k's index while it holds numbers
  // alone (where the store walks number indexes); otherwise at most n rows are kept
  // in a heap while the source is read.
  kPlannerTopN,
  // A storage answer without the executor: count(), V().count(), E().count(),
  // E().hasLabel(l).count(), V()/E() grouped and counted by label,
  // V()[.hasLabel(l)].values(k).sum|mean|max|min() and V()[.hasLabel(l)].fold().
  kShortcut,
  // V()[.hasLabel(l)].groupCount().by(k) and .group().by(k).by(count()): k read in
  // the scan's own cursor pass, no traverser built.
  kGroupCountPass,
  // The executor, step by step (with the roads of `within`).
  kInterpreter,

  // Roads a step of the interpreter takes for part of the traversal.

  // V(ids): each named vertex looked up, in argument order.
  kIdLookup,
  // V() with no fused filter: a scan of every vertex, streamed; a limit or range
  // right after a leading V() ends the scan.
  kScan,
  // V().hasLabel(l): a scan of the label's ids.
  kLabelScan,
  // V().has(k, v) alone: k's index where it serves the test, else a scan testing
  // each vertex (warning once per key and run).
  kSingleCondition,
  // V() then several has steps, or a label and has: the indexed conditions' id
  // lists intersected (the label's own index rows where the store narrows to a
  // label), the rest tested per vertex; without any index a scan testing each.
  kMultiCondition,
  // A last count() right after the source's fused steps: the road's ids are counted,
  // no vertex is emitted.
  kSourceCount,
  // out/in/both (no argument or one label), dedup and identity, at most 32 steps,
  // then a last count(): the walks are counted level by level over neighbour ids.
  kIdWalkCount,
  // The same chain then values(k) and a last sum, mean, min or max: k read at each
  // walk's end, no traverser built.
  kIdWalkAggregate,
  // repeat(out|in|both|identity ...).times(n) (no until or emit) followed by such
  // a chain and a last count(): the loop unrolled into one identifier walk over all
  // its starts at once.
  kUnrolledRepeatCount,
};

// The road's name in tests and traces ("planner", "single_condition", ...).
std::string_view roadName(Road road);

struct RoadChoice {
  Road road = Road::kInterpreter;
  // The planner's verdict (its plan points into the chosen steps).
  planner::PlannerChoice planner;
  // The shortcut of kShortcut and kGroupCountPass (its texts point into the steps).
  std::optional<Shortcut> shortcut;
};

// What the run knows of the traversal beyond its steps.
struct RunFacts {
  bool writes = false;
  bool profile = false;
};

// The road of a run of the compiled traversal (no explain step).
RoadChoice chooseRoad(const exec::InterpretOptions& options,
                      const gremlin::CompiledTraversal& traversal, const RunFacts& facts);

// The road of a run of the compiled traversal (kExplain when it ends in explain).
RoadChoice chooseRoad(const exec::InterpretOptions& options,
                      const gremlin::CompiledTraversal& traversal);

// The roads the interpreter's own steps take in an unpaged run of the compiled
// traversal on kInterpreter, in step order (kIdLookup to kUnrolledRepeatCount).
std::vector<Road> interpreterRoads(const gremlin::CompiledTraversal& traversal);

}  // namespace korvane::query
