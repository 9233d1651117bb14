#pragma once
// Pass fuse_vertex_source: a vertex source takes the filters right after it.
//
//   before: V() hasLabel('person') has('age', gt(28)) has('name', containing('a')) out()
//   after:  V{label 'person'; age > 28 (index if any); then name containing 'a'} out()
//
//   before: V() has('age', gt(28)) count()
//   after:  V{age > 28; its ids counted}
//
// A run of hasLabel and has steps right after V becomes the source's own conditions
// (the cheapest store access there is: a label scan, a key's index, several indexes
// intersected), and those steps never run. Text tests no index answers (has(key,
// containing('x')) and the like) that follow the run are tested on each vertex the
// road yields. A last count right after the fused steps only counts, and a limit or
// range right after a leading source ends its scan. Whether a key's index serves a
// condition is still asked of the store when the scan opens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/predicates.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/storage/graph_store.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::passes {

inline constexpr std::string_view kFuseVertexSource = "fuse_vertex_source";

// How the vertex source reads the vertices.
enum class SourceRoad : std::uint8_t {
  // V(ids): each named vertex looked up, in argument order.
  kIds,
  // V() with no fused filter: a scan of every vertex (of V's label argument, if any).
  kScan,
  // V().hasLabel(l): a scan of that label's ids, no vertex read to count them.
  kLabelScan,
  // V().has(k, v): the index on k where it serves the test (storage::probePropertyIndex),
  // else a scan testing each vertex, with a warning once per key and run.
  kSingleCondition,
  // Several fused conditions, or a label and a condition: the id lists of every
  // indexed condition intersected (or the label's index rows where the store narrows
  // to a label), the rest tested per vertex; without any index a scan testing each.
  kMultiCondition,
};

// One property condition of a fused has step.
struct SourceCondition {
  std::string key;
  // The value or predicate as written (it lives in the compiled traversal's steps);
  // every per-vertex test uses it.
  const values::GremlinValue* test = nullptr;
  std::optional<values::Predicate> predicate;
  // The index lookup it stands for; none when no index can answer it exactly.
  std::optional<storage::PredicateKind> kind;
  storage::PropertyValue first;
  std::optional<storage::PropertyValue> second;
};

// What the pass decided for one V step (no ids).
struct SourceFusion final : gremlin::StepRewrite {
  SourceFusion() : gremlin::StepRewrite(kFuseVertexSource, 0) {}

  SourceRoad road = SourceRoad::kScan;
  // A hasLabel right after V, or one found among the conditions after a has.
  std::optional<std::string> firstLabel;
  std::optional<std::string> laterLabel;
  std::optional<SourceCondition> first;
  std::vector<SourceCondition> more;
  // The hasLabel and has steps the source answers (not the text tests).
  std::uint64_t fused = 0;
  // The text tests right after the fused steps. A profiled run times them as steps.
  std::vector<SourceCondition> textTests;
  // The position of a last count right after the fused steps: only the ids counted.
  std::optional<std::uint64_t> countIndex;
  // A limit or range right after the steps the source takes, for a leading V (a
  // profiled run, whose text tests run as steps, has none where text tests are).
  std::optional<LimitBounds> window;

  bool any() const { return firstLabel || first; }
  const std::optional<std::string>& effectiveLabel() const {
    return firstLabel ? firstLabel : laterLabel;
  }
  // The steps the source answers itself in a run (profiled or not).
  std::uint64_t answered(bool profiled) const { return fused + (profiled ? 0 : textTests.size()); }
};

// Marks every V step that scans (no ids) with its SourceFusion.
void fuseVertexSource(gremlin::CompiledTraversal& traversal);

}  // namespace korvane::exec::passes
