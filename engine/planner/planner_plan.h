#pragma once
// The planner's verdict on a step list: the operators the projection engine would
// run, the rewrites that shaped them, and, when the traversal is not one the
// projection engine can run, the reason. A rejected plan keeps its operators and
// rewrites as far as compilation went, so explain can show them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gremlin/compiled_traversal.h"
#include "engine/gremlin/operator_kind.h"
#include "engine/values/step.h"

namespace korvane::planner {

using gremlin::OperatorKind;

enum class OperatorFlow : std::uint8_t { kNone = 0, kVertexId = 1, kScalar = 2, kUnknown = 3 };
std::string_view operatorFlowName(OperatorFlow flow);

enum class RewriteRule : std::uint8_t {
  kRemovePureIdentity = 0,
  kPushLabelToSource = 1,
  kCountSourceMetadata = 2,
  kBoundedTopN = 3,
  kTopNElements = 4,
};
std::string_view rewriteRuleName(RewriteRule rule);

struct PlannerOperator {
  // The step the operator came from (after a rewrite, the step whose name and
  // arguments it took); it lives as long as the step list given to compilePlan.
  const values::Step* step = nullptr;
  std::uint64_t sourceStep = 0;
  OperatorKind kind = OperatorKind::kUnsupportedStep;
  OperatorFlow input = OperatorFlow::kNone;
  OperatorFlow output = OperatorFlow::kUnknown;
  bool pathStep = false;
  // top_n: its rows sort descending.
  bool descending = false;
  // top_n: it reads a plain scan, so it may take its rows from the key's index
  // (top_n_pass.h).
  bool walksIndex = false;

  std::string_view name() const { return step->name; }
  const std::vector<values::GremlinValue>& args() const { return step->args; }
};

struct PlannerPlan {
  std::vector<PlannerOperator> operators;
  std::vector<RewriteRule> rewrites;
  std::optional<std::string> rejection;

  bool accepted() const { return !rejection.has_value(); }
};

// Compiles the compiled traversal's steps (which must outlive the plan) into the
// projection engine's operators, each kind as the step's registry row says. Any
// source instruction rejects the plan.
PlannerPlan compilePlan(const gremlin::CompiledTraversal& traversal, std::size_t sourceStepCount);

// The same for a step list not yet compiled (the front end compiles it, without
// parsing arguments); the plan points into `steps`. A list the front end refuses
// is no plan.
PlannerPlan compilePlan(const values::StepList& steps, std::size_t sourceStepCount);

}  // namespace korvane::planner
