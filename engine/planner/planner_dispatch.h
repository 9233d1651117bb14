#pragma once
// The planner's part of the road choice (engine/query/roads.h, which every traversal
// passes first): one the planner accepts (compilePlan) runs on the projection engine
// inside a read transaction of its own; every other goes on to the shortcuts and the
// interpreter unchanged.
//
// Modes: InterpretOptions::plannerMode, or when that is kAuto the variable
// KORVANEDB_PLANNER_MODE, which the run layer reads on every call
// (InterpretOptions::environmentPlannerMode): exactly "old" sends everything to the
// interpreter, exactly "planner" forces the planner (a rejected traversal fails with
// PlannerOperatorUnsupported); any other value is auto. With
// KORVANEDB_TRACE_PROJECTION set (InterpretOptions::traceProjection), every decision
// is logged.
//
// Paging never sends a plan to the interpreter. A paged request's rows are sent whole
// when they fit in one page (a cut or the source's ids bound them), when they are one
// count or sum, or when no page of them could be resumed; a plan whose rows are the
// scanned vertices' own (pagesResumeAfterVertex) ends a page after the page size and
// the same request again goes on after the vertex of its last row. explain() reads the
// same decision, so it names the road a run really takes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/exec/run_options.h"
#include "engine/planner/planner_plan.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::planner {

struct DispatchResult {
  values::GremlinValue value;
  // The value is a single count or sum rather than a list.
  bool scalar = false;
  // The run ended a page early; the request's bookmark says where it goes on.
  bool paged = false;
};

// Whether the planner runs a traversal.
enum class PlannerVerdict : std::uint8_t {
  kRuns,
  // The interpreter runs it: the mode is legacy, or the plan is rejected.
  kDeclines,
  // A forced planner refuses it with `error`.
  kRefuses,
};

// The planner's part of the road choice (engine/query/roads.h): its plan of the
// steps and what it does with it. The plan points into the steps it was made from.
struct PlannerChoice {
  PlannerPlan plan;
  exec::PlannerMode mode = exec::PlannerMode::kAuto;
  PlannerVerdict verdict = PlannerVerdict::kDeclines;
  // Why the interpreter runs it, or why it is refused: the mode or the plan's
  // rejection.
  enum class Why : std::uint8_t { kNone, kForced, kRejected };
  Why why = Why::kNone;
  // How a paged request's rows go out: no paging asked for, sent whole, or in pages
  // that the next request resumes after the vertex of a page's last row.
  enum class Paging : std::uint8_t { kNone, kWhole, kResumes };
  Paging paging = Paging::kNone;
  // The most rows the plan can give, where something bounds them (rowBound).
  std::optional<std::uint64_t> rowBound;
  Error error = Error::Unexpected;
  // The position of the plan's bounded top-n (order().by(key) then a cut), if any.
  std::optional<std::size_t> topN;
  // That top-n reads a plain scan, so it may take its rows from the key's index.
  bool topNMayWalk = false;

  bool runs() const { return verdict == PlannerVerdict::kRuns; }
  // The trace's reason= word (the rejection's own text for a rejected plan); read
  // from the plan, so a copied choice never points into another's.
  std::string_view reason() const;
};

// The verdict on the compiled traversal for this request (a run passes no source
// instructions: it runs only the steps).
PlannerChoice choosePlanner(const exec::InterpretOptions& options,
                            const gremlin::CompiledTraversal& traversal,
                            std::size_t sourceStepCount = 0);

// Runs the choice: the planner's result, or none when the traversal belongs to the
// interpreter. With tracing on, logs the decision (nothing in legacy mode).
std::optional<Result<DispatchResult>> plannerDispatch(exec::InterpretOptions& options,
                                                      const PlannerChoice& choice);

// The mode a run uses: the options' own unless auto, else the variable's.
exec::PlannerMode effectivePlannerMode(const exec::InterpretOptions& options);

// The explain output of the steps before the final explain step: the step lines of
// `written` (the steps as the request gave them), the engine line, the operators, the
// rewrites and the verdict of `choice` (made on the same steps as a run sees them,
// after normalisation, with the request's `sourceStepCount` source instructions),
// and for a planner road how its source reads the vertices. Naming an index reads the
// database's index registrations in a read transaction of its own.
Result<std::vector<std::string>> explainLines(const exec::InterpretOptions& options,
                                              const values::StepList& written,
                                              const PlannerChoice& choice);

}  // namespace korvane::planner
