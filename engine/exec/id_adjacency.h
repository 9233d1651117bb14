#pragma once
// Identifier-only walks: a traversal tail such as out().out().count() or
// out('knows').dedup().values('age').sum() needs only the ids of the vertices along
// the way, so the executor walks it over neighbour ids straight from the store,
// builds no traverser, and adds the outcome to the reducing step's own accumulator.
//
// The chain is a run of at most 32 steps, each out, in or both (no argument or one
// edge label) or dedup or identity without arguments, holding at least one
// adjacency step. The count tail is a last step `count` (not local); the aggregate
// tail is `values` with one key followed by a last, argument-less sum, mean, min or
// max. (engine/query/roads.h names these roads for the run entry's chooser.)

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/exec/number_reducer.h"
#include "engine/values/step.h"

namespace korvane::exec {

inline constexpr std::size_t kMaxIdChain = 32;

// The position of the count step when the steps from `position` on are a chain and
// a count tail.
std::optional<std::uint64_t> matchAdjacencyCount(std::span<const values::Step> steps,
                                                 std::size_t position);

struct AdjacencyAggregate {
  // The position of the values step, and of the reducing step after it.
  std::uint64_t valuesIndex = 0;
  std::uint64_t reduceIndex = 0;
  std::string key;
  NumberReduction reduction = NumberReduction::kSum;
};
std::optional<AdjacencyAggregate> matchAdjacencyAggregate(std::span<const values::Step> steps,
                                                          std::size_t position);

// One walk over a chain. `seen` holds a visited set per chain step (used by the
// dedup steps) and lives for the whole run; `scanned` counts the neighbour ids read.
struct IdWalk {
  Frame& frame;
  std::span<const values::Step> chain;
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
