#pragma once
// A stand-in handler for a step with a body, for tests that install it in place of
// repeat and the like with ScopedStepHandler.

#include <utility>

#include "engine/exec/frame.h"

namespace korvane::exec::testing {

// Runs the traverser once through the step's body, then on after the step.
inline Result<void> runBodyOnce(StepCall& call) {
  auto scope = std::make_shared<Scope>();
  scope->steps = call.compiled.body.get();
  scope->resumeIndex = static_cast<std::uint32_t>(call.index + 1);
  scope->outer = call.frame.currentScope();
  WorkingTraverser entry;
  entry.traverser = std::move(call.popped.traverser);
  entry.scope = std::move(scope);
  return call.frame.pushEntry(std::move(entry));
}

}  // namespace korvane::exec::testing
