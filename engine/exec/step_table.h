#pragma once
// The executor's handler table: for every row of the list of steps
// (engine/gremlin/steps.def) the handler that runs the step and the compiler that
// parses its arguments once. It is generated from the same list as the front end's
// registry rows and checked against them at compile time, so a row and its handler
// cannot drift apart.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/gremlin/step_registry.h"

namespace korvane::exec {

// The handler of a registry row; null when the step has none (a modulator no step
// consumed, explain), which leaves it unrecognized when a traverser reaches it.
StepHandler stepHandler(const gremlin::StepInfo& row);

// Parses a compiled step's arguments with its family's compiler; null when the family
// reads its arguments as written.
Result<std::unique_ptr<const gremlin::StepArguments>> compileStepArguments(
    const gremlin::CompiledStep& step);

// The front end's compilation with the executor's argument compilers and the
// rewrite passes (exec/passes/rewrite_passes.h): every traversal that runs is
// compiled through these.
Result<gremlin::CompiledRef> compileTraversal(values::StepListRef steps, int depth = 0);
Result<gremlin::CompiledRef> compileTopLevel(const values::StepList& steps);
Result<gremlin::CompiledRef> compileArgumentTraversal(const values::GremlinValue& value, int depth);

// Replaces the handler of one step name while it lives, so tests can stand in for a
// step family (a resuming source, a scoping step); the stand-in parses no arguments.
// Not for concurrent use; install it before the traversal is compiled.
class ScopedStepHandler {
 public:
  ScopedStepHandler(std::string_view name, StepHandler handler);
  ~ScopedStepHandler();
  ScopedStepHandler(const ScopedStepHandler&) = delete;
  ScopedStepHandler& operator=(const ScopedStepHandler&) = delete;

 private:
  std::size_t position_;
  StepHandler replaced_;
};

}  // namespace korvane::exec
