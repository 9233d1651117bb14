#pragma once
// Identifier-only walks: a traversal tail such as out().out().count() or
// out('knows').dedup().values('age').sum() needs only the ids of the vertices along
// the way, so the executor walks it over neighbour ids straight from the store,
// builds no traverser, and adds the outcome to the reducing step's own accumulator.
// Which tails are walked is decided when the traversal is compiled, by the passes
// id_walk_count, id_walk_aggregate and unroll_repeat_count (exec/passes/): a chain
// of at most kMaxIdChain links, each out, in or both (no argument or one edge label)
// or dedup or identity without arguments.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/gremlin/step_id.h"

namespace korvane::exec {

inline constexpr std::size_t kMaxIdChain = 32;

// One step of a chain: out, in or both along edges of `label` (any label when
// empty), or dedup, or identity. The label lives in the compiled traversal.
struct IdChainLink {
  gremlin::StepId id = gremlin::StepId::kIdentity;
  std::string_view label;
};

// One walk over a chain. `seen` holds a visited set per chain step (used by the
// dedup steps) and lives for the whole run; `scanned` counts the neighbour ids read.
struct IdWalk {
  Frame& frame;
  std::span<const IdChainLink> chain;
  std::vector<std::unordered_set<std::uint64_t>>& seen;
  // Confirm every neighbour with vertexExists (a store that may hold dangling edges).
  bool checkExistence = false;
  std::uint64_t scanned = 0;
};

// The number of walks through the chain from `vertex`, each standing for `bulk`
// (a dedup in the chain counts a vertex once). Overflow past 2^64 - 1; ShuttingDown
// and TraversalTimeout are noticed every 1024 neighbours.
Result<std::uint64_t> countIdAdjacency(IdWalk& walk, std::uint64_t vertex, std::uint64_t bulk = 1);
// The same from many starts at once (vertex and the bulk it starts with): each level
// is walked once for all of them.
Result<std::uint64_t> countIdAdjacency(
    IdWalk& walk, const std::unordered_map<std::uint64_t, std::uint64_t>& starts);

// Calls `atEnd` with every vertex a walk from `vertex` ends at.
Result<void> collectIdAdjacency(IdWalk& walk, std::uint64_t vertex,
                                const std::function<Result<void>(std::uint64_t)>& atEnd);

}  // namespace korvane::exec
