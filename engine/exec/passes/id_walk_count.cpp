/*
 * Marks each unmarked out, in or both step from which an id chain leads straight to a count that
 * ends the traversal, so later steps of one chain get their own shorter walks.
 */
#include "engine/exec/passes/id_walk_count.h"

#include <memory>
#include <utility>

#include "engine/exec/passes/id_chain.h"

namespace korvane::exec::passes {

void markIdWalkCounts(gremlin::CompiledTraversal& traversal) {
  const auto steps = stepsOf(traversal);
  for (std::size_t i = 0; i < traversal.size(); ++i) {
    gremlin::CompiledStep& step = traversal.compiled[i];
    if (step.rewrite) continue;
    if (step.id != gremlin::StepId::kOut && step.id != gremlin::StepId::kIn &&
        step.id != gremlin::StepId::kBoth) {
      continue;
    }
    auto match = matchCountTail(steps, i);
    if (!match) continue;
    // For V() out() out() count(), i = 1 and end = 3 give takes 2.
    auto walk = std::make_unique<IdWalkCount>(static_cast<std::uint32_t>(match->end - i));
    walk->chain = std::move(match->links);
    walk->countIndex = match->end;
    step.rewrite = std::move(walk);
  }
}

}  // namespace korvane::exec::passes
