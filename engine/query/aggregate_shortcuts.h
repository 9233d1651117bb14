#pragma once
// Aggregate shortcuts: a few aggregate shapes that storage answers directly (counts,
// label counts, sums, means, extremes and folds) without running the executor.

#include <optional>
#include <vector>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::query {

// The step list ends in an aggregate (count, sum, mean, max, min, fold, groupCount,
// tree) once trailing by and as steps are skipped; count(local) does not count.
bool isTerminalAggregate(const values::StepList& steps);

// The last step is profile.
bool isProfileRun(const values::StepList& steps);

// What a shortcut found: its results (one value; none for sum, mean, max or min over no
// numbers, as the executor answers).
struct ShortcutAnswer {
  std::vector<values::GremlinValue> results;
};

// The answer of the first shortcut whose shape the normalised `steps` have, or none
// when no shortcut applies. Storage errors are returned; the caller aborts.
Result<std::optional<ShortcutAnswer>> tryAggregateShortcut(storage::GraphStore& graph,
                                                           storage::Transaction txn,
                                                           const values::StepList& steps);

}  // namespace korvane::query
