#pragma once
// Aggregate shortcuts: a few aggregate shapes that storage answers directly (counts,
// label counts, sums, means, extremes and folds) without running the executor.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/exec/number_reducer.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/storage/graph_store.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::query {

// The step list ends in an aggregate (count, sum, mean, max, min, fold, groupCount,
// tree) once trailing by and as steps are skipped; count(local) does not count.
bool isTerminalAggregate(const gremlin::CompiledTraversal& traversal);

// The last step is profile.
bool isProfileRun(const gremlin::CompiledTraversal& traversal);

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

enum class ShortcutKind : std::uint8_t {
  // count(); V().count(); E().count(): the store's counters.
  kVertexCount,
  kEdgeCount,
  // E().hasLabel(l).count(): the label's edge ids counted.
  kEdgeLabelCount,
  // V() or E() grouped and counted by label: the store's label counts.
  kLabelCounts,
  // V()[.hasLabel(l)].values(k).sum()|mean()|max()|min(): one pass reading k.
  kReduce,
  // V()[.hasLabel(l)].fold(): the vertices read in one pass.
  kFold,
  // V()[.hasLabel(l)].groupCount().by(k) and .group().by(k).by(count()): the key read
  // in the scan's own cursor pass (keys in order of first appearance, vertices
  // without the key left out, as the executor's group table).
  kGroupCountByKey,
  // V().hasLabel(l) grouped and counted by label: the size of the label's scan.
  kLabelGroupCount,
};

// A recognised shortcut; its texts point into the compiled traversal it was
// recognised in.
struct Shortcut {
  ShortcutKind kind = ShortcutKind::kVertexCount;
  // A label the source keeps to (vertices or edges); null: every element.
  const std::string* label = nullptr;
  const std::string* key = nullptr;
  exec::NumberReduction reduction = exec::NumberReduction::kSum;
  bool edges = false;
};

// The shortcut whose shape the compiled traversal has (for a group count by a key,
// the mark of the pass group_count_pass); none when no shortcut applies.
std::optional<Shortcut> recogniseShortcut(const gremlin::CompiledTraversal& traversal);

// The shortcut's answer. Storage errors and the limits' errors are returned; the
// caller aborts.
Result<ShortcutAnswer> runShortcut(storage::GraphStore& graph, storage::Transaction txn,
                                   const Shortcut& shortcut, const ShortcutLimits& limits);

// The shortcut's explain line ("shortcut: ...").
std::string shortcutLine(const Shortcut& shortcut);

}  // namespace korvane::query
