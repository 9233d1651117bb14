/*
 * Turns compiled steps into the links of a walk over ids and finds where a run of them stops.
 * chainLink judges one step, matchChain gathers links from a position on, and matchCountTail
 * accepts that run only when a count comes next and ends the list. Callers pass step pointers,
 * from stepsOf or a list they assemble themselves, so a run may span steps of several traversals.
 */
#include "engine/exec/passes/id_chain.h"

#include "engine/exec/step_shapes.h"

namespace korvane::exec::passes {

using gremlin::CompiledStep;
using gremlin::StepId;
using values::ValueKind;

std::optional<IdChainLink> chainLink(const CompiledStep& compiled) {
  const values::Step& step = *compiled.step;
  if (compiled.id == StepId::kDedup || compiled.id == StepId::kIdentity) {
    if (!step.args.empty()) return std::nullopt;
    return IdChainLink{compiled.id, {}};
  }
  if (compiled.id != StepId::kOut && compiled.id != StepId::kIn && compiled.id != StepId::kBoth) {
    return std::nullopt;
  }
  // An empty label names no edge; the store would read it as any label.
  if (step.args.size() > 1 || (step.args.size() == 1 && (!step.args[0].is(ValueKind::kString) ||
                                                         step.args[0].asString().empty()))) {
    return std::nullopt;
  }
  return IdChainLink{compiled.id, step.args.empty() ? std::string_view() : step.args[0].asString()};
}

std::optional<ChainMatch> matchChain(std::span<const CompiledStep* const> steps,
                                     std::size_t position) {
  ChainMatch out;
  bool adjacency = false;
  std::size_t at = position;
  // At the cap, `end` may point at a further out or dedup; a caller that wants a count or values
  // there then declines.
  for (; at < steps.size() && at - position < kMaxIdChain; ++at) {
    const CompiledStep& step = *steps[at];
    const bool linkable = step.id == StepId::kDedup || step.id == StepId::kIdentity ||
                          step.id == StepId::kOut || step.id == StepId::kIn ||
                          step.id == StepId::kBoth;
    if (!linkable) break;
    auto link = chainLink(step);
    // A step of the right kind with unsuitable arguments, such as out('a', 'b'), rejects the whole
    // match instead of ending the chain before it.
    if (!link) return std::nullopt;
    adjacency = adjacency || (link->id != StepId::kDedup && link->id != StepId::kIdentity);
    out.links.push_back(*link);
  }
  if (!adjacency || at >= steps.size()) return std::nullopt;
  out.end = at;
  return out;
}

// The pointers hold only while `compiled` is not resized; setting a step's rewrite in place leaves
// them valid.
std::vector<const CompiledStep*> stepsOf(const gremlin::CompiledTraversal& traversal) {
  std::vector<const CompiledStep*> out;
  out.reserve(traversal.size());
  for (const CompiledStep& step : traversal.compiled) out.push_back(&step);
  return out;
}

std::optional<ChainMatch> matchCountTail(std::span<const CompiledStep* const> steps,
                                         std::size_t position) {
  auto chain = matchChain(steps, position);
  if (!chain || chain->end + 1 != steps.size() || !isGlobalCount(*steps[chain->end])) {
    return std::nullopt;
  }
  return chain;
}

}  // namespace korvane::exec::passes
