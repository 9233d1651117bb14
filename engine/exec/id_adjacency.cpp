#include "engine/exec/id_adjacency.h"

#include <limits>
#include <unordered_map>

#include "base/checked_math.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/step_shapes.h"
#include "engine/gremlin/step_id.h"

namespace korvane::exec {

using gremlin::StepDirection;
using gremlin::StepId;
using values::Step;
using values::ValueKind;

namespace {

bool isAdjacency(StepId id) {
  return id == StepId::kOut || id == StepId::kIn || id == StepId::kBoth;
}

// The ids of a chain's steps, looked up once per walk rather than at every vertex the
// walk reaches.
std::vector<StepId> chainIds(std::span<const Step> chain) {
  std::vector<StepId> ids;
  ids.reserve(chain.size());
  for (const Step& step : chain) ids.push_back(gremlin::stepId(step.name));
  return ids;
}

// The end of the chain that starts at `position` (the first step after it); none
// when the steps there are no chain.
std::optional<std::size_t> chainEnd(std::span<const Step> steps, std::size_t position) {
  bool adjacency = false;
  std::size_t at = position;
  for (; at < steps.size() && at - position < kMaxIdChain; ++at) {
    const Step& step = steps[at];
    const StepId id = gremlin::stepId(step.name);
    if (id == StepId::kDedup || id == StepId::kIdentity) {
      if (!step.args.empty()) return std::nullopt;
      continue;
    }
    if (isAdjacency(id)) {
      // An empty label names no edge; the store would read it as any label.
      if (step.args.size() > 1 || (step.args.size() == 1 && (!step.args[0].is(ValueKind::kString) ||
                                                             step.args[0].asString().empty()))) {
        return std::nullopt;
      }
      adjacency = true;
      continue;
    }
    break;
  }
  if (!adjacency || at >= steps.size()) return std::nullopt;
  return at;
}

constexpr std::uint64_t kGuardInterval = 1024;

// Walks the chain (whose step ids are `ids`) from `depth` on; `atEnd` runs for every
// vertex a walk ends at.
template <class AtEnd>
Result<void> walkFrom(IdWalk& walk, std::span<const StepId> ids, std::uint64_t vertex,
                      std::size_t depth, AtEnd& atEnd) {
  for (; depth < walk.chain.size(); ++depth) {
    if (ids[depth] == StepId::kIdentity) continue;
    if (ids[depth] == StepId::kDedup) {
      if (!walk.seen[depth].insert(vertex).second) return {};
      continue;
    }
    break;
  }
  if (depth >= walk.chain.size()) return atEnd(vertex);

  const Step& step = walk.chain[depth];
  std::string_view label;
  if (!step.args.empty()) label = step.args[0].asString();
  storage::GraphStore& graph = walk.frame.graph();
  const auto direction = gremlin::directionOf(ids[depth]);
  const bool outward = direction != StepDirection::kIn;
  const bool inward = direction != StepDirection::kOut;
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
      if (++walk.scanned % kGuardInterval == 0) KORVANE_TRY_VOID(walk.frame.checkLimits());
      const std::uint64_t neighbour = **next;
      if (walk.checkExistence) {
        auto exists = graph.vertexExists(walk.frame.txn, neighbour);
        if (!exists) return fail(exists.error());
        if (!*exists) continue;
      }
      KORVANE_TRY_VOID(walkFrom(walk, ids, neighbour, depth + 1, atEnd));
    }
  }
  return {};
}

}  // namespace

std::optional<std::uint64_t> matchAdjacencyCount(std::span<const Step> steps,
                                                 std::size_t position) {
  auto end = chainEnd(steps, position);
  if (!end || *end + 1 != steps.size() || !isGlobalCount(steps[*end])) return std::nullopt;
  return end;
}

std::optional<AdjacencyAggregate> matchAdjacencyAggregate(std::span<const Step> steps,
                                                          std::size_t position) {
  auto end = chainEnd(steps, position);
  if (!end || *end + 2 != steps.size()) return std::nullopt;
  const std::string* key = singleValuesKey(steps[*end]);
  if (key == nullptr) return std::nullopt;
  auto reduction = numberReductionOf(steps[*end + 1]);
  if (!reduction) return std::nullopt;
  return AdjacencyAggregate{*end, *end + 1, *key, *reduction};
}

Result<std::uint64_t> countIdAdjacency(IdWalk& walk, std::uint64_t vertex, std::uint64_t bulk) {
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
  const std::vector<StepId> ids = chainIds(walk.chain);
  for (std::size_t depth = 0; depth < walk.chain.size(); ++depth) {
    const Step& step = walk.chain[depth];
    if (ids[depth] == StepId::kIdentity) continue;
    std::unordered_map<std::uint64_t, std::uint64_t> next;
    if (ids[depth] == StepId::kDedup) {
      // What passes a dedup is one traverser, each vertex once over the whole run.
      for (const auto& [vertex, walks] : level) {
        if (walk.seen[depth].insert(vertex).second) next.emplace(vertex, 1);
      }
      level = std::move(next);
      continue;
    }
    std::string_view label;
    if (!step.args.empty()) label = step.args[0].asString();
    const auto direction = gremlin::directionOf(ids[depth]);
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
          std::uint64_t& reached = next[**neighbour];
          auto sum = checkedAdd<std::uint64_t>(reached, walks);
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
  const std::vector<StepId> ids = chainIds(walk.chain);
  return walkFrom(walk, ids, vertex, 0, atEnd);
}

}  // namespace korvane::exec
