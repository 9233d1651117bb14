#pragma once
// Step normalisation: brings the loose shapes the parser accepts into the fixed
// shapes the planner and the executor expect, and attaches repeat bodies and
// until conditions to their steps.
//
// A call written as an argument without __. (repeat(out()), where(out('x'))) stays
// a predicate-shaped value, but wherever it is taken as a traversal it gets the same
// steps as the __. form (see stepsOfArgument).

#include <vector>

#include "base/error.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/nesting.h"
#include "engine/values/step.h"

namespace korvane::gremlin {

// Recursion bound of normalisation; above what any parsed script can reach.
inline constexpr int kMaxNormalizeDepth = 2 * values::kMaxNestingDepth;

// The rewritten step list. `topLevel` is set only for the list a traversal runs
// (a final next() becomes limit()); nested lists pass it clear.
Result<values::StepList> normalizeSteps(const values::StepList& steps, bool topLevel);

// normalizeSteps, `depth` levels below a top-level list.
Result<values::StepList> normalizeStepsAt(const values::StepList& steps, bool topLevel, int depth);

// The rewrites that follow argument conversion, for steps whose arguments were
// already converted (a predicate-shaped argument taken as a traversal).
Result<values::StepList> shapeConvertedSteps(values::StepList steps, bool topLevel, int depth);

// Appends the labels one hasLabel argument stands for: the elements of a list and
// the arguments of within(...) and eq(...), recursively; anything else itself.
void flattenLabelArgument(std::vector<values::GremlinValue>& out,
                          const values::GremlinValue& value);

}  // namespace korvane::gremlin
