#pragma once
// A stand-in handler for a step with a body, for tests that install it in place of
// repeat and the like with ScopedStepHandler.

#include <utility>

#include "engine/exec/frame.h"

namespace korvane::exec::testing {

// Runs the traverser once through the step's body, then on after the step.
inline Result<void> runBodyOnce(StepCall& call) {
  WorkingTraverser entry;
  entry.traverser = std::move(call.popped.traverser);
  entry.scopeSteps = call.step.childSteps;
  entry.resumeIndex = call.index + 1;
  entry.hasResume = true;
  return call.frame.pushEntry(std::move(entry));
}

}  // namespace korvane::exec::testing
