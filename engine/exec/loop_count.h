#pragma once
// The value of loops() for a traverser inside (or after) repeat steps.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/exec/traverser.h"

namespace korvane::exec {

// The counter of the repeat step `step`; none when the traverser has none for it.
std::optional<std::uint32_t> loopCounterAt(std::span<const exec::LoopCounter> counters,
                                           const void* step);

// The loop count loops() reports: inside the repeat step `active` (when given) its
// counter minus one (0 when it is 0 or absent); otherwise the counter of the
// innermost loop the traverser went through (the last recorded), 0 without any.
std::uint32_t currentLoopCount(const exec::Traverser& traverser, const void* active);

}  // namespace korvane::exec
