#pragma once
// How the steps that run child traversals read their arguments: the traversal an
// argument stands for, and a single step call that names no step.

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::steps {

// The traversal argument `i` of the step stands for; null for an argument that is
// no traversal (a number, a text). A call that names no step where a traversal is
// expected (union(eq(3))) fails with UnrecognizedGremlinStep, as such a step would.
Result<const gremlin::CompiledTraversal*> childTraversal(const StepCall& call, std::size_t i);

}  // namespace korvane::exec::steps
