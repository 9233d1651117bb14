#pragma once
// Pass unroll_repeat_count: a loop of a fixed number of passes through adjacency
// steps whose traversers are only counted afterwards is the chain of its body
// written out `times` over, walked over ids from all its starts at once.
//
//   before: V() repeat(out('knows')) times(2) dedup() count()
//   after:  V() idWalk[out('knows') out('knows') dedup()] over every start -> count
//
// Marks the repeat step. The loop takes the walk only in an unprofiled, unpaged run
// of its own list; anywhere else it loops.

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/exec/id_adjacency.h"
#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::passes {

inline constexpr std::string_view kUnrollRepeatCount = "unroll_repeat_count";

struct UnrolledRepeatCount final : gremlin::StepRewrite {
  explicit UnrolledRepeatCount(std::uint32_t takes)
      : gremlin::StepRewrite(kUnrollRepeatCount, takes) {}
  // The body `times` over, then the enclosing list's steps up to its count step.
  std::vector<IdChainLink> chain;
  // The count step's position in the enclosing list.
  std::uint64_t countIndex = 0;
};

void unrollRepeatCounts(gremlin::CompiledTraversal& traversal);

}  // namespace korvane::exec::passes
