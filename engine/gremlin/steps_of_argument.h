#pragma once
// The traversal an argument stands for, for steps that take traversals.

#include "base/error.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::gremlin {

// A bytecode gives its own step list (shared with it). A call written as an
// argument without __. (out('x'), repeat(out())) gives a one-step list shaped the
// way normalisation shapes the same call written with __., so both spellings run
// alike. Any other value gives null. Errors: NestingTooDeep.
Result<values::StepListRef> stepsOfArgument(const values::GremlinValue& value, int depth = 0);

}  // namespace korvane::gremlin
