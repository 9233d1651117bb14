/*
 * Resolves a step's argument by taking its compiled traversal first, and only without one
 * inspecting the raw argument to tell an error from a plain value.
 */
#include "engine/exec/steps/child_arguments.h"

#include "base/error_detail.h"
#include "engine/exec/executor_log.h"

namespace korvane::exec::steps {

Result<const gremlin::CompiledTraversal*> childTraversal(const StepCall& call, std::size_t i) {
  if (const gremlin::CompiledTraversal* child = call.compiled.argumentTraversal(i)) return child;
  if (i < call.step.args.size()) {
    if (const auto* named = call.step.args[i].getIf<values::ValueKind::kPredicate>()) {
      warnUnrecognizedStep(named->name);
      setErrorDetail(named->name);
      return fail(Error::UnrecognizedGremlinStep);
    }
  }
  // This null is a success, also given for an index past the arguments, so callers check the
  // Result first and then the pointer.
  return static_cast<const gremlin::CompiledTraversal*>(nullptr);
}

}  // namespace korvane::exec::steps
