/*
 * Adds up step counts and durations in a vector that grows on demand, so an unrecorded step reads
 * as zero.
 */
#include "engine/exec/traversal_state.h"

namespace korvane::exec {

void TraversalState::recordStep(std::size_t index, std::uint64_t count,
                                std::uint64_t durationNanos) {
  // Recording index 5 first makes six entries, five still zero.
  if (index >= stepProfiles.size()) stepProfiles.resize(index + 1);
  stepProfiles[index].count += count;
  stepProfiles[index].durationNanos += durationNanos;
}

StepProfile TraversalState::profileOf(std::size_t index) const {
  return index < stepProfiles.size() ? stepProfiles[index] : StepProfile{};
}

void initTraversalState(TraversalState& state) { state = TraversalState{}; }

}  // namespace korvane::exec
