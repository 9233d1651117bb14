#pragma once
// Modulators and the outputs of child runs, shared by the steps that take by()
// modulators or run child traversals for a traverser.
//
// A modulator belongs to the step it follows: the consecutive steps of one name
// (by, option) directly after a step are its modulators, and the step continues
// after the last of them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// The consecutive `modulator` steps directly after position `index` of `list`.
std::span<const gremlin::CompiledStep> followingModulators(const gremlin::CompiledTraversal& list,
                                                           std::uint64_t index,
                                                           gremlin::StepId modulator);

// The value one by() gives for `value`, travelling with `context` (whose labels and
// path a child traversal sees): no modulator, or one without arguments, the value
// itself; label (text, token or traversal) and id the element's; keys and values
// the column of a map, map entry or path (see map_columns.h); another text the
// element's property of that name (an entry of a map value); a traversal the first
// value it yields. None when the modulator has nothing to give (no such property, a
// child that yields nothing, an argument of no usable kind).
Result<std::optional<values::GremlinValue>> byValue(Frame& frame, const exec::Traverser& context,
                                                    const values::GremlinValue& value,
                                                    const gremlin::CompiledStep* by);

// The by() of the i-th value when `modulators` are applied in turn (none when there
// are no modulators).
inline const gremlin::CompiledStep* modulatorFor(std::span<const gremlin::CompiledStep> modulators,
                                                 std::size_t i) {
  return modulators.empty() ? nullptr : &modulators[i % modulators.size()];
}

// Pushes `traversers` at `index` of the current scope so that they continue in
// their order (the working list runs its last entry first).
Result<void> pushInOrder(Frame& frame, std::vector<exec::Traverser> traversers,
                         std::uint64_t index);

}  // namespace korvane::exec
