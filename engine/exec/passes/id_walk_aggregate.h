#pragma once
// Pass id_walk_aggregate: an adjacency chain then values(k) and a last sum, mean,
// min or max reads k at each walk's end, with no traverser built.
//
//   before: V() out('knows') dedup() values('age') sum()
//   after:  V() idWalk[out('knows') dedup()] -> read 'age' -> sum
//
// Marks the first adjacency step of the chain, as id_walk_count does.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/id_adjacency.h"
#include "engine/exec/number_reducer.h"
#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::passes {

inline constexpr std::string_view kIdWalkAggregate = "id_walk_aggregate";

struct IdWalkAggregate final : gremlin::StepRewrite {
  explicit IdWalkAggregate(std::uint32_t takes) : gremlin::StepRewrite(kIdWalkAggregate, takes) {}
  std::vector<IdChainLink> chain;
  // The position of the values step, and of the reducing step after it.
  std::uint64_t valuesIndex = 0;
  std::uint64_t reduceIndex = 0;
  std::string key;
  NumberReduction reduction = NumberReduction::kSum;
  // A dedup on the way makes each walk's end one, whatever its start stood for.
  bool deduplicated = false;
};

void markIdWalkAggregates(gremlin::CompiledTraversal& traversal);

}  // namespace korvane::exec::passes
