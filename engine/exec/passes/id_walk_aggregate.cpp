/*
 * Marks an adjacency step when all that follows it is an id chain, a values step with one key and
 * a reducing step that ends the traversal. markIdWalkAggregates tries the unmarked out, in and
 * both steps from left to right, and match builds the rewrite. In a run of several adjacency steps
 * the later ones can be marked too, each with its own shorter chain.
 */
#include "engine/exec/passes/id_walk_aggregate.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/exec/passes/id_chain.h"
#include "engine/exec/step_shapes.h"

namespace korvane::exec::passes {

namespace {

using gremlin::StepId;

std::unique_ptr<IdWalkAggregate> match(const gremlin::CompiledTraversal& traversal,
                                       std::span<const gremlin::CompiledStep* const> steps,
                                       std::size_t position) {
  auto chain = matchChain(steps, position);
  if (!chain || chain->end + 2 != steps.size()) return nullptr;
  const std::string* key = singleValuesKey(traversal[chain->end]);
  if (key == nullptr) return nullptr;
  auto reduction = numberReductionOf(traversal[chain->end + 1]);
  if (!reduction) return nullptr;
  // For V() out() dedup() values('age') sum(), position 1 and end 3 give takes 3: the steps after
  // the marked one.
  auto out =
      std::make_unique<IdWalkAggregate>(static_cast<std::uint32_t>(chain->end + 1 - position));
  out->valuesIndex = chain->end;
  out->reduceIndex = chain->end + 1;
  out->key = *key;
  out->reduction = *reduction;
  out->deduplicated =
      std::any_of(chain->links.begin(), chain->links.end(),
                  [](const IdChainLink& link) { return link.id == StepId::kDedup; });
  // Moved last, because the dedup test above still reads the links.
  out->chain = std::move(chain->links);
  return out;
}

}  // namespace

void markIdWalkAggregates(gremlin::CompiledTraversal& traversal) {
  const auto steps = stepsOf(traversal);
  for (std::size_t i = 0; i < traversal.size(); ++i) {
    gremlin::CompiledStep& step = traversal.compiled[i];
    if (step.rewrite) continue;
    if (step.id != StepId::kOut && step.id != StepId::kIn && step.id != StepId::kBoth) continue;
    if (auto walk = match(traversal, steps, i)) step.rewrite = std::move(walk);
  }
}

}  // namespace korvane::exec::passes
