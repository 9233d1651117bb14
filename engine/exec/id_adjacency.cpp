/*
 * Follows a chain of adjacency, dedup and identity links over bare vertex ids, without building
 * traversers. The counting form moves a whole level of vertices forward with a walk count for
 * each, while the collecting form goes depth first and calls back once for each walk that reaches
 * the end. Both keep their dedup memory and their scan counter in the IdWalk, so calls that share
 * one also share what its dedups have already let through.
 */
#include "engine/exec/id_adjacency.h"

#include <limits>
#include <unordered_map>

#include "base/checked_math.h"

namespace korvane::exec {

using gremlin::StepDirection;
using gremlin::StepId;

namespace {

// Limits are tested once per this many neighbours read, counted across the whole IdWalk, so many
// short scans still reach the test.
constexpr std::uint64_t kGuardInterval = 1024;

// Walks the chain from `depth` on; `atEnd` runs for every vertex a walk ends at.
template <class AtEnd>
Result<void> walkFrom(IdWalk& walk, std::uint64_t vertex, std::size_t depth, AtEnd& atEnd) {
  // Identity and dedup links are handled in place, so recursion is spent only on adjacency links
  // and its depth is bounded by the chain's length.
  for (; depth < walk.chain.size(); ++depth) {
    const StepId id = walk.chain[depth].id;
    if (id == StepId::kIdentity) continue;
    if (id == StepId::kDedup) {
      // The set belongs to this position in the chain, so two dedups in one chain do not affect
      // each other. A repeated vertex ends this walk only; the caller goes on with its next
      // neighbour.
      if (!walk.seen[depth].insert(vertex).second) return {};
      continue;
    }
    break;
  }
  if (depth >= walk.chain.size()) return atEnd(vertex);

  const std::string_view label = walk.chain[depth].label;
  storage::GraphStore& graph = walk.frame.graph();
  const auto direction = gremlin::directionOf(walk.chain[depth].id);
  const bool outward = direction != StepDirection::kIn;
  const bool inward = direction != StepDirection::kOut;
  // Outgoing neighbours come first, then incoming ones. A link in both directions runs both
  // passes, and a vertex found by both is walked twice.
  for (int pass = 0; pass < 2; ++pass) {
    if ((pass == 0 && !outward) || (pass == 1 && !inward)) continue;
    auto opened = pass == 0 ? graph.outNeighbors(walk.frame.txn, vertex, label)
                            : graph.inNeighbors(walk.frame.txn, vertex, label);
    if (!opened) return fail(opened.error());
    storage::StoreIterator<std::uint64_t>& neighbours = **opened;
    for (;;) {
      auto next = neighbours.next();
      if (!next) return fail(next.error());
      if (!next->has_value()) break;
      // Counted before the existence test, so a long run of missing neighbours still reaches the
      // limit check.
      if (++walk.scanned % kGuardInterval == 0) KORVANE_TRY_VOID(walk.frame.checkLimits());
      const std::uint64_t neighbour = **next;
      if (walk.checkExistence) {
        auto exists = graph.vertexExists(walk.frame.txn, neighbour);
        if (!exists) return fail(exists.error());
        if (!*exists) continue;
      }
      // This level's iterator stays open during the recursion, so at most one is open per
      // adjacency link. An error from atEnd stops the whole walk.
      KORVANE_TRY_VOID(walkFrom(walk, neighbour, depth + 1, atEnd));
    }
  }
  return {};
}

}  // namespace

Result<std::uint64_t> countIdAdjacency(IdWalk& walk, std::uint64_t vertex, std::uint64_t bulk) {
  // The bulk is the starting walk count: with an empty chain the result is the bulk itself.
  std::unordered_map<std::uint64_t, std::uint64_t> starts{{vertex, bulk}};
  return countIdAdjacency(walk, starts);
}

Result<std::uint64_t> countIdAdjacency(
    IdWalk& walk, const std::unordered_map<std::uint64_t, std::uint64_t>& starts) {
  // Level by level, each vertex once with the number of walks that reach it: the
  // walks are counted, never enumerated, so a chain whose walks multiply at every
  // step costs its levels times the edges it reads.
  std::unordered_map<std::uint64_t, std::uint64_t> level = starts;
  storage::GraphStore& graph = walk.frame.graph();
  for (std::size_t depth = 0; depth < walk.chain.size(); ++depth) {
    const IdChainLink& link = walk.chain[depth];
    if (link.id == StepId::kIdentity) continue;
    std::unordered_map<std::uint64_t, std::uint64_t> next;
    if (link.id == StepId::kDedup) {
      // What passes a dedup is one traverser, each vertex once over the whole run.
      for (const auto& [vertex, walks] : level) {
        // The count drops to 1 here, whatever bulk or number of walks arrived.
        if (walk.seen[depth].insert(vertex).second) next.emplace(vertex, 1);
      }
      level = std::move(next);
      continue;
    }
    const std::string_view label = link.label;
    const auto direction = gremlin::directionOf(link.id);
    const bool outward = direction != StepDirection::kIn;
    const bool inward = direction != StepDirection::kOut;
    for (const auto& [vertex, walks] : level) {
      for (int pass = 0; pass < 2; ++pass) {
        if ((pass == 0 && !outward) || (pass == 1 && !inward)) continue;
        auto opened = pass == 0 ? graph.outNeighbors(walk.frame.txn, vertex, label)
                                : graph.inNeighbors(walk.frame.txn, vertex, label);
        if (!opened) return fail(opened.error());
        for (;;) {
          auto neighbour = (**opened).next();
          if (!neighbour) return fail(neighbour.error());
          if (!neighbour->has_value()) break;
          if (++walk.scanned % kGuardInterval == 0) KORVANE_TRY_VOID(walk.frame.checkLimits());
          if (walk.checkExistence) {
            auto exists = graph.vertexExists(walk.frame.txn, **neighbour);
            if (!exists) return fail(exists.error());
            if (!*exists) continue;
          }
          // A vertex new to this level starts at zero. From {1: 2}, with edges 1 to 2, 1 to 3, 2
          // to 4 and 3 to 4, two outward links give {2: 2, 3: 2} and then {4: 4}, a total of 4; a
          // dedup after them makes it 1.
          std::uint64_t& reached = next[**neighbour];
          auto sum = checkedAdd<std::uint64_t>(reached, walks);
          // An overflowing count fails the run instead of wrapping to a small number.
          if (!sum) return fail(sum.error());
          reached = *sum;
        }
      }
    }
    level = std::move(next);
  }
  std::uint64_t total = 0;
  for (const auto& [vertex, walks] : level) {
    auto sum = checkedAdd<std::uint64_t>(total, walks);
    if (!sum) return fail(sum.error());
    total = *sum;
  }
  return total;
}

Result<void> collectIdAdjacency(IdWalk& walk, std::uint64_t vertex,
                                const std::function<Result<void>(std::uint64_t)>& atEnd) {
  // An empty chain calls atEnd once, with the start vertex itself.
  return walkFrom(walk, vertex, 0, atEnd);
}

}  // namespace korvane::exec
