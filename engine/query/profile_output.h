#pragma once
// The value a traversal ending in profile returns instead of its results: one map per
// step before the profile step, in step order, each {"step": name, "count": long,
// "durationNanos": long} from what the executor recorded (0 and 0 when nothing).

#include "engine/exec/traversal_state.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::query {

// `steps` is the normalised list the executor ran, ending in the profile step.
values::GremlinValue buildProfileOutput(const values::StepList& steps,
                                        const exec::TraversalState& state);

}  // namespace korvane::query
