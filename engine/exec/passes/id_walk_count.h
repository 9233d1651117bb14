#pragma once
// Pass id_walk_count: an adjacency chain ending in a last count is walked over
// neighbour ids, level by level, and no traverser is built.
//
//   before: V() has('name', 'marko') out('knows') out() dedup() count()
//   after:  V{name = 'marko'} idWalk[out('knows') out() dedup()] -> count
//
// Marks the first adjacency step (out, in or both to vertices) of the chain. The
// step takes the walk only in an unprofiled, unpaged run of its own list.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/exec/id_adjacency.h"
#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::passes {

inline constexpr std::string_view kIdWalkCount = "id_walk_count";

struct IdWalkCount final : gremlin::StepRewrite {
  explicit IdWalkCount(std::uint32_t takes) : gremlin::StepRewrite(kIdWalkCount, takes) {}
  // The chain from the marked step on, and the position of the count after it.
  std::vector<IdChainLink> chain;
  std::uint64_t countIndex = 0;
};

void markIdWalkCounts(gremlin::CompiledTraversal& traversal);

}  // namespace korvane::exec::passes
