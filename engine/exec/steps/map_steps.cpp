// Child-traversal map steps: map (the first result becomes the value), flatMap
// (every result becomes a traverser), local (the child's own results, run per
// traverser, so its barriers see one input at a time) and sideEffect (the child
// runs for its effects; the traverser goes on unchanged).

#include <utility>
#include <vector>

#include "engine/exec/interpret_internal.h"
#include "engine/exec/modulators.h"
#include "engine/exec/steps/child_arguments.h"
#include "engine/exec/steps/handlers.h"

namespace korvane::exec::steps {

using exec::Traverser;

namespace {

// The child's results for the popped traverser (only the first `limit` when given);
// none when the first argument is no traversal.
Result<std::optional<std::vector<Traverser>>> runFirstChild(StepCall& call,
                                                            std::uint64_t limit = 0) {
  if (call.step.args.empty()) return std::optional<std::vector<Traverser>>();
  auto child = childTraversal(call, 0);
  if (!child) return fail(child.error());
  if (*child == nullptr) return std::optional<std::vector<Traverser>>();
  std::vector<Traverser> inputs;
  inputs.push_back(call.popped.traverser);
  auto results = runChild(call.frame, **child, std::move(inputs), limit);
  if (!results) return fail(results.error());
  return std::optional<std::vector<Traverser>>(std::move(*results));
}

}  // namespace

Result<void> mapStep(StepCall& call) {
  auto results = runFirstChild(call, 1);
  if (!results) return fail(results.error());
  if (!*results || (*results)->empty()) return {};
  Frame& frame = call.frame;
  return frame.push(frame.derive(call.popped.traverser, std::move((*results)->front().value)),
                    call.index + 1);
}

Result<void> flatMapStep(StepCall& call) {
  auto results = runFirstChild(call);
  if (!results) return fail(results.error());
  if (!*results) return {};
  std::vector<Traverser> outputs;
  outputs.reserve((*results)->size());
  for (auto& result : **results) {
    outputs.push_back(call.frame.derive(call.popped.traverser, std::move(result.value)));
  }
  return pushInOrder(call.frame, std::move(outputs), call.index + 1);
}

Result<void> localStep(StepCall& call) {
  auto results = runFirstChild(call);
  if (!results) return fail(results.error());
  if (!*results) return {};
  return pushInOrder(call.frame, std::move(**results), call.index + 1);
}

Result<void> sideEffectStep(StepCall& call) {
  auto results = runFirstChild(call);
  if (!results) return fail(results.error());
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

}  // namespace korvane::exec::steps
