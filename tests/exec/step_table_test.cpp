// The executor's handler table against the registry it is generated beside.

#include "engine/exec/step_table.h"

#include <gtest/gtest.h>

#include "engine/gremlin/step_registry.h"

namespace korvane::exec {
namespace {

// Every step of the list runs, except a modulator no step consumed and explain, which
// the run entry answers before any step runs.
TEST(StepTable, EveryStepButTheAnsweredOnesHasAHandler) {
  for (const auto& row : gremlin::allSteps()) {
    const bool answeredElsewhere = row.name == "with" || row.name == "explain";
    EXPECT_EQ(stepHandler(row) == nullptr, answeredElsewhere) << row.name;
  }
}

// A stand-in replaces one step's handler while it lives, then the step's own returns.
TEST(StepTable, AStandInLastsAsLongAsItLives) {
  const gremlin::StepInfo* limit = gremlin::findStep("limit");
  ASSERT_NE(limit, nullptr);
  const StepHandler own = stepHandler(*limit);
  StepHandler standIn = [](StepCall&) -> Result<void> { return {}; };
  {
    ScopedStepHandler scoped("limit", standIn);
    EXPECT_EQ(stepHandler(*limit), standIn);
  }
  EXPECT_EQ(stepHandler(*limit), own);
}

}  // namespace
}  // namespace korvane::exec
