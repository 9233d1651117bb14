#pragma once
// The identifier chains the id-walk passes look for (id_walk_count.h,
// id_walk_aggregate.h, unroll_repeat_count.h): a run of at most kMaxIdChain steps,
// each out, in or both (no argument or one edge label) or dedup or identity without
// arguments, holding at least one adjacency step.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "engine/exec/id_adjacency.h"
#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::passes {

// The link a step makes in a chain; none for a step that ends one.
std::optional<IdChainLink> chainLink(const gremlin::CompiledStep& step);

// The end of the chain that starts at `position` (the first step after it), with its
// links; none when the steps there are no chain or nothing follows it.
struct ChainMatch {
  std::size_t end = 0;
  std::vector<IdChainLink> links;
};
std::optional<ChainMatch> matchChain(std::span<const gremlin::CompiledStep* const> steps,
                                     std::size_t position);

// The steps of a traversal, as matchChain reads them.
std::vector<const gremlin::CompiledStep*> stepsOf(const gremlin::CompiledTraversal& traversal);

// Whether the steps from `position` on are a chain and a last count; its match.
std::optional<ChainMatch> matchCountTail(std::span<const gremlin::CompiledStep* const> steps,
                                         std::size_t position);

}  // namespace korvane::exec::passes
