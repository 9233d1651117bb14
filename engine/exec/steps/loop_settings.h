#pragma once
// The modulators of one repeat loop (times, until, emit), read from the compiled
// traversal: those directly after the repeat step, and those directly before it
// unless they follow another repeat step (and so are its own). The loop step and the
// pass unroll_repeat_count read them the same way.

#include <cstdint>
#include <limits>
#include <optional>

#include "base/error.h"
#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::steps {

// A loop counts its passes in 32 bits.
inline constexpr std::uint64_t kMaxIterations = std::numeric_limits<std::uint32_t>::max();

bool isLoopModulator(gremlin::StepId id);

struct LoopSettings {
  std::optional<std::uint64_t> times;
  // times() stands before repeat (while-do: times(0) runs the body never); after it,
  // the body runs at least once (do-while: times(0) is one pass).
  bool timesFirst = false;
  const gremlin::CompiledStep* until = nullptr;
  bool untilFirst = false;
  const gremlin::CompiledStep* emit = nullptr;
  bool emitFirst = false;
  // Where traversers leaving the loop continue.
  std::uint64_t exit = 0;
};

// The settings of the loop at `list[index]`. Errors: UnsupportedGremlinArgument for
// a second times, until or emit or a times without a number, Overflow for a count
// beyond kMaxIterations.
Result<LoopSettings> loopSettings(const gremlin::CompiledTraversal& list, std::uint64_t index);

// The passes a loop of `settings` makes when times() fixes them: times(0) after
// repeat is one (do-while); none without times().
std::optional<std::uint64_t> fixedPasses(const LoopSettings& settings);

}  // namespace korvane::exec::steps
