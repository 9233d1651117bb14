#include "engine/exec/step_table.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "engine/exec/steps/handlers.h"

namespace korvane::exec {

namespace {

struct StepBinding {
  std::string_view name;
  StepHandler handler;
  query::ArgumentCompiler compile;
};

namespace bound {
using namespace steps;
constexpr StepBinding kTable[] = {
#define KORVANE_STEP(name, handler, compiler, ...) {name, handler, compiler},
#include "engine/gremlin/steps.def"
#undef KORVANE_STEP
};
}  // namespace bound

consteval bool tableFollowsTheRegistry() {
  if (std::size(bound::kTable) != query::kStepCount) return false;
  for (std::size_t i = 0; i < query::kStepCount; ++i) {
    if (bound::kTable[i].name != query::kStepNames[i]) return false;
  }
  return true;
}
static_assert(tableFollowsTheRegistry(),
              "the handler table and the registry come from one list of steps, in its order");

// Stand-ins installed by ScopedStepHandler: tests only, so the dispatch reads one
// relaxed flag and otherwise the constant table.
std::array<StepHandler, query::kStepCount> gStandIns{};
std::atomic<int> gStandInCount{0};

}  // namespace

StepHandler stepHandler(const query::StepInfo& row) {
  const std::size_t position = query::stepPosition(row);
  if (gStandInCount.load(std::memory_order_relaxed) != 0 && gStandIns[position] != nullptr) {
    return gStandIns[position];
  }
  return bound::kTable[position].handler;
}

Result<std::unique_ptr<const query::StepArguments>> compileStepArguments(
    const query::CompiledStep& step) {
  const std::size_t position = query::stepPosition(*step.info);
  const bool standIn =
      gStandInCount.load(std::memory_order_relaxed) != 0 && gStandIns[position] != nullptr;
  const query::ArgumentCompiler compile = standIn ? nullptr : bound::kTable[position].compile;
  if (compile == nullptr) return std::unique_ptr<const query::StepArguments>();
  return compile(step);
}

Result<query::CompiledRef> compileTraversal(query::StepListRef steps, int depth) {
  return query::compileTraversal(std::move(steps), compileStepArguments, depth);
}

Result<query::CompiledRef> compileTopLevel(const query::StepList& steps) {
  return query::compileTopLevel(steps, compileStepArguments);
}

Result<query::CompiledRef> compileArgumentTraversal(const query::GremlinValue& value, int depth) {
  return query::compileArgumentTraversal(value, compileStepArguments, depth);
}

ScopedStepHandler::ScopedStepHandler(std::string_view name, StepHandler handler) {
  const query::StepInfo* row = query::findStep(name);
  // A stand-in takes the place of a step the list has; anything else is a broken test.
  if (row == nullptr) std::abort();
  position_ = query::stepPosition(*row);
  replaced_ = gStandIns[position_];
  gStandIns[position_] = handler;
  gStandInCount.fetch_add(1, std::memory_order_relaxed);
}

ScopedStepHandler::~ScopedStepHandler() {
  gStandIns[position_] = replaced_;
  gStandInCount.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace korvane::exec
