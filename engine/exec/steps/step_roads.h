#pragma once
// The roads a step chooses for itself while the interpreter runs, as shapes the run
// entry's chooser (engine/query/roads.h) can read before anything runs. Each step
// decides with the same function it exports here, so the road named is the road
// taken.

#include <cstdint>
#include <optional>

#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::steps {

// How the vertex source V reads the vertices.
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

struct SourceShape {
  SourceRoad road = SourceRoad::kScan;
  // The steps after V that the source answers itself (hasLabel and has).
  std::uint64_t fusedSteps = 0;
  // A last count right after the fused steps only counts the road's ids.
  bool countFused = false;
  // A limit or range right after a leading source ends its scan.
  bool window = false;
};

// The road of the vertex source at `list[index]` for an unpaged, unprofiled run (a
// paged run reads its source whole and counts nothing there).
SourceShape vertexSourceShape(const gremlin::CompiledTraversal& list, std::size_t index);

// The position of the count step when the repeat step at `list[repeatIndex]` is a
// loop of fixed passes through adjacency steps whose traversers are only counted:
// it is then answered by one identifier walk over all its starts (repeat_steps.cpp).
std::optional<std::uint64_t> unrolledRepeatCount(const gremlin::CompiledTraversal& list,
                                                 std::size_t repeatIndex);

}  // namespace korvane::exec::steps
