#pragma once
// The projection engine: runs an accepted plan (compilePlan) straight against the
// graph store as a chain of pull operators, one vertex id at a time, without
// traversers. The last operator is the terminal (id, values, valueMap, count, or
// values then sum); every operator before it is one link of the chain.
//
// Results are the step executor's: property values are converted as the executor
// converts them, and has(key, value) and has(key, predicate) compare as the executor
// compares, so a traversal gives the same results on either road. A property test
// right after the source may be answered by the key's index instead
// (projection_operators.h, IndexProbe).
//
// Guards: a shutdown flag set at the start gives ShuttingDown; every 1024 ids a
// source or an adjacency operator produces, a set flag gives TraversalCancelled and
// a run past its time limit TraversalTimeout.
//
// Paging (ProjectionContext::page): a run whose rows may end a page after any of
// them (pagesResumeAfterVertex) stops after pageSize rows, once its source has opened
// in ascending id order, and writes the vertex of the last row to the bookmark; the
// next run of the same plan reads on after that vertex. A source that cannot read so
// leaves the rows whole.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "engine/exec/run_options.h"
#include "engine/planner/planner_plan.h"
#include "engine/storage/graph_store.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/result_sink.h"

namespace korvane::planner {

struct ProjectionContext {
  storage::GraphStore* graph = nullptr;
  storage::Transaction txn = nullptr;
  // monotonicMillis() when the query began.
  std::int64_t startMillis = 0;
  std::uint64_t timeoutMs = 30000;
  const std::atomic<bool>* shutdownFlag = nullptr;
  // Produced ids so far, for the periodic checks.
  std::uint64_t pulled = 0;
  // Layout A keeps edges of deleted vertices: every neighbour is checked.
  bool checkNeighbours = false;
  // values and valueMap runs time their parts and log one line at the end
  // ("projection op=values rows=N property_reads=N total_us=... source_us=...").
  bool trace = false;
  // A paged run: the request's bookmark (null when the rows are sent whole) and the
  // rows of a page.
  exec::PagingBookmark* page = nullptr;
  std::uint64_t pageSize = 0;
  // Set by the source when it reads in ascending id order after the vertex the
  // bookmark names: only then may a page end early.
  bool pageResumable = false;

  // Counts one produced id; every 1024th checks the flag and the clock.
  Result<void> countPulled();
};

struct ProjectionOutcome {
  // Collect mode: the list of rows, or the single value of count and sum.
  values::GremlinValue value;
  // The value is a single count or sum rather than a list.
  bool scalar = false;
};

// How many operators of an accepted plan form the chain: all but the terminal (and
// the values a sum adds up).
std::size_t chainLengthOf(const std::vector<PlannerOperator>& ops);

// Runs `plan` (accepted). With a sink every row is written to it as produced and
// the value is null; without one the rows are collected, at most `collectLimit` of
// them (QueryResultTooLarge beyond).
Result<ProjectionOutcome> runProjection(ProjectionContext& context, const PlannerPlan& plan,
                                        values::ResultSink* sink, std::uint64_t collectLimit);

}  // namespace korvane::planner
