#pragma once
// Aggregate shortcuts: a few aggregate shapes that storage answers directly (counts,
// label counts, sums, means, extremes and folds) without running the executor.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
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

// The run's time limit (values::checkRunDeadline), which a shortcut that reads rows
// looks at every 1024 rows.
struct ShortcutLimits {
  std::int64_t startMillis = 0;
  std::uint64_t timeoutMs = 0;
  const std::atomic<bool>* shutdown = nullptr;
};

// The answer of the first shortcut whose shape the normalised `steps` have, or none
// when no shortcut applies. Storage errors and the limits' errors are returned; the
// caller aborts.
//
// Group counts: V()[.hasLabel(l)].groupCount().by(key) and
// .group().by(key).by(count()) read the key in the scan's own pass (keys in order of
// first appearance, vertices without the key left out, as the executor's group
// table); by(label) counts the label's vertices or reads the label counts.
Result<std::optional<ShortcutAnswer>> tryAggregateShortcut(storage::GraphStore& graph,
                                                           storage::Transaction txn,
                                                           const values::StepList& steps,
                                                           const ShortcutLimits& limits);

// The explain line of the shortcut that answers the normalised `steps` ("shortcut:
// ..."); none when no shortcut does.
std::optional<std::string> aggregateShortcutLine(const values::StepList& steps);

}  // namespace korvane::query
