#pragma once
// The choice between the two engines. Every traversal passes here first: one the
// planner accepts (compilePlan) runs on the projection engine inside a read
// transaction of its own; every other runs on the interpreter unchanged.
//
// Modes: InterpretOptions::plannerMode, or when that is kAuto the variable
// KORVANEDB_PLANNER_MODE, which the run layer reads on every call
// (InterpretOptions::environmentPlannerMode): exactly "old" sends everything to the
// interpreter, exactly "planner" forces the planner (a rejected traversal fails with
// PlannerOperatorUnsupported); any other value is auto. With
// KORVANEDB_TRACE_PROJECTION set (InterpretOptions::traceProjection), every decision
// is logged.
//
// The planner never pages: a request that carries a paging bookmark and ends in a
// terminal that pages (id, values, valueMap) goes to the interpreter, whose pages
// stop only where the next request can resume. A forced planner answers a paged
// values or valueMap whole, and refuses a paged id with PlannerPagingUnsupported.
// explain() reads the same decision, so it names the road a run really takes.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/exec/run_options.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::planner {

struct DispatchResult {
  values::GremlinValue value;
  // The value is a single count or sum rather than a list.
  bool scalar = false;
};

// The planner's result, or none when the traversal belongs to the interpreter.
std::optional<Result<DispatchResult>> plannerDispatch(exec::InterpretOptions& options,
                                                      const gremlin::CompiledTraversal& traversal);

// The mode a run uses: the options' own unless auto, else the variable's.
exec::PlannerMode effectivePlannerMode(const exec::InterpretOptions& options);

// Whether a run of `steps` (normalised) takes the planner's road.
bool plannerTakes(const exec::InterpretOptions& options, const values::StepList& steps);

// The explain output of the steps before the final explain step: the step lines of
// `written` (the steps as the request gave them), the engine line, the operators, the
// rewrites and the verdict of `steps` (the same steps as a run sees them, after
// normalisation: the road a run takes is decided on these), and for a planner road
// how its source reads the vertices. Naming an index reads the database's index
// registrations in a read transaction of its own.
Result<std::vector<std::string>> explainLines(const exec::InterpretOptions& options,
                                              const values::StepList& written,
                                              const values::StepList& steps,
                                              std::size_t sourceStepCount);

}  // namespace korvane::planner
