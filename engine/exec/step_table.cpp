#include "engine/exec/step_table.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "engine/exec/passes/rewrite_passes.h"
#include "engine/exec/steps/handlers.h"

namespace korvane::exec {

namespace {

// The name serves only the compile-time order check; lookups go by position.
struct StepBinding {
  std::string_view name;
  StepHandler handler;
  gremlin::ArgumentCompiler compile;
};

namespace bound {
using namespace steps;
constexpr StepBinding kTable[] = {
#define KORVANE_STEP(name, id, handler, compiler, ...) {name, handler, compiler},
#include "engine/gremlin/steps.def"
#undef KORVANE_STEP
};
}  // namespace bound

// Equal sizes alone would let two swapped rows pass and pair a step with another's handler, so
// names are compared position by position.
consteval bool tableFollowsTheRegistry() {
  if (std::size(bound::kTable) != gremlin::kStepCount) return false;
  for (std::size_t i = 0; i < gremlin::kStepCount; ++i) {
    if (bound::kTable[i].name != gremlin::kStepNames[i]) return false;
  }
  return true;
}
static_assert(tableFollowsTheRegistry(),
              "the handler table and the registry come from one list of steps, in its order");

// Stand-ins installed by ScopedStepHandler: tests only, so the dispatch reads one
// relaxed flag and otherwise the constant table.
std::array<StepHandler, gremlin::kStepCount> gStandIns{};
// Counts live ScopedStepHandler objects, not distinct steps: two nested on one step make 2. At
// zero the lookups skip gStandIns altogether. Relaxed order does not publish the array writes to
// other threads.
std::atomic<int> gStandInCount{0};

}  // namespace

StepHandler stepHandler(const gremlin::StepInfo& row) {
  const std::size_t position = gremlin::stepPosition(row);
  if (gStandInCount.load(std::memory_order_relaxed) != 0 && gStandIns[position] != nullptr) {
    return gStandIns[position];
  }
  return bound::kTable[position].handler;
}

Result<std::unique_ptr<const gremlin::StepArguments>> compileStepArguments(
    const gremlin::CompiledStep& step) {
  const std::size_t position = gremlin::stepPosition(*step.info);
  const bool standIn =
      gStandInCount.load(std::memory_order_relaxed) != 0 && gStandIns[position] != nullptr;
  const gremlin::ArgumentCompiler compile = standIn ? nullptr : bound::kTable[position].compile;
  // Null here is a success that means no parsed arguments, not an error.
  if (compile == nullptr) return std::unique_ptr<const gremlin::StepArguments>();
  return compile(step);
}

namespace {

constexpr gremlin::CompileHooks kHooks{compileStepArguments, passes::rewriteTraversal};

}  // namespace

Result<gremlin::CompiledRef> compileTraversal(values::StepListRef steps, int depth) {
  return gremlin::compileTraversal(std::move(steps), kHooks, depth);
}

Result<gremlin::CompiledRef> compileTopLevel(const values::StepList& steps) {
  return gremlin::compileTopLevel(steps, kHooks);
}

Result<gremlin::CompiledRef> compileArgumentTraversal(const values::GremlinValue& value,
                                                      int depth) {
  return gremlin::compileArgumentTraversal(value, kHooks, depth);
}

ScopedStepHandler::ScopedStepHandler(std::string_view name, StepHandler handler) {
  const gremlin::StepInfo* row = gremlin::findStep(name);
  // A stand-in takes the place of a step the list has; anything else is a broken test.
  if (row == nullptr) std::abort();
  position_ = gremlin::stepPosition(*row);
  // Keeping the previous entry lets objects nest on one step: with A then B installed, ending B
  // puts A back and ending A restores null. They must end in reverse order, or B would reinstall
  // A's handler after A is gone.
  replaced_ = gStandIns[position_];
  gStandIns[position_] = handler;
  gStandInCount.fetch_add(1, std::memory_order_relaxed);
}

ScopedStepHandler::~ScopedStepHandler() {
  gStandIns[position_] = replaced_;
  gStandInCount.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace korvane::exec
