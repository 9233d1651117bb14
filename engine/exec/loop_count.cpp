/*
 * Looks up a traverser's repeat counters by the address of the repeat step and turns them into the
 * number loops() reports.
 */
#include "engine/exec/loop_count.h"

namespace korvane::exec {

std::optional<std::uint32_t> loopCounterAt(std::span<const exec::LoopCounter> counters,
                                           const void* step) {
  for (const auto& counter : counters) {
    if (counter.step == step) return counter.count;
  }
  return std::nullopt;
}

std::uint32_t currentLoopCount(const exec::Traverser& traverser, const void* active) {
  if (!traverser.hasState()) return 0;
  const auto& counters = traverser.state().loopCounters;
  if (active != nullptr) {
    const auto count = loopCounterAt(counters, active);
    // An active counter of 3 reports 2. Testing for above zero first keeps the unsigned
    // subtraction from wrapping.
    return count && *count > 0 ? *count - 1 : 0;
  }
  return counters.empty() ? 0 : counters.back().count;
}

}  // namespace korvane::exec
