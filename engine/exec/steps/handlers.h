#pragma once
// The step handlers, one group per step family. Each family lives in a file of its
// own in this folder; the step registry (engine/gremlin/step_registry.cpp) names the
// handler of every step name and, where a family parses its arguments once, its
// compiler.

#include <memory>

#include "engine/exec/frame.h"
#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::steps {

// fail(): logs its message and ends the run with GremlinFail (interpret_internal.cpp).
Result<void> failStep(StepCall& call);

// Terminal, reducing and stream steps (terminal_steps.cpp).
Result<void> countStep(StepCall& call);
Result<void> sumStep(StepCall& call);
Result<void> meanStep(StepCall& call);
Result<void> maxStep(StepCall& call);
Result<void> minStep(StepCall& call);
Result<void> foldStep(StepCall& call);
Result<void> barrierStep(StepCall& call);
Result<void> unfoldStep(StepCall& call);
Result<void> injectStep(StepCall& call);
Result<void> constantStep(StepCall& call);
Result<void> passThroughStep(StepCall& call);
Result<void> toListStep(StepCall& call);
Result<void> discardStep(StepCall& call);

// Property filters (property_filters.cpp).
Result<void> hasStep(StepCall& call);
Result<std::unique_ptr<const query::StepArguments>> compileHas(const query::CompiledStep& step);
Result<void> hasIdStep(StepCall& call);
Result<void> hasKeyStep(StepCall& call);
Result<void> hasLabelStep(StepCall& call);
Result<std::unique_ptr<const query::StepArguments>> compileHasLabel(
    const query::CompiledStep& step);
Result<void> hasNotStep(StepCall& call);
Result<void> hasValueStep(StepCall& call);
Result<void> isStep(StepCall& call);

// Element creation (element_creation.cpp).
Result<void> addVStep(StepCall& call);
Result<void> addEStep(StepCall& call);
Result<void> toStep(StepCall& call);
Result<void> fromStep(StepCall& call);
Result<void> propertyStep(StepCall& call);

// Vertex source (vertex_source.cpp).
Result<void> vertexSourceStep(StepCall& call);
Result<std::unique_ptr<const query::StepArguments>> compileVertexSource(
    const query::CompiledStep& step);

// Adjacency steps (adjacency_steps.cpp): out, in, both to the neighbouring vertices;
// outE, inE, bothE to the edges.
Result<void> adjacentVerticesStep(StepCall& call);
Result<void> adjacentEdgesStep(StepCall& call);
Result<std::unique_ptr<const query::StepArguments>> compileAdjacency(
    const query::CompiledStep& step);

// Property access steps (property_access_steps.cpp).
Result<void> valuesStep(StepCall& call);
Result<void> propertiesStep(StepCall& call);
Result<void> propertyValueStep(StepCall& call);
Result<void> propertyKeyStep(StepCall& call);
Result<void> propertyElementStep(StepCall& call);
Result<void> idStep(StepCall& call);
Result<void> labelStep(StepCall& call);

// Traversal filters and dedup (filter_steps.cpp).
Result<void> filterStep(StepCall& call);
Result<void> notStep(StepCall& call);
Result<void> andStep(StepCall& call);
Result<void> orStep(StepCall& call);
Result<void> whereStep(StepCall& call);
Result<std::unique_ptr<const query::StepArguments>> compileWhere(const query::CompiledStep& step);
Result<void> dedupStep(StepCall& call);

// Repeat loops (repeat_steps.cpp): repeat; times, until and emit pass traversers on
// when they stand before a repeat; loops.
Result<void> repeatStep(StepCall& call);
Result<void> loopModulatorStep(StepCall& call);
Result<void> loopsStep(StepCall& call);

// Labels and projections (select_steps.cpp).
Result<void> asStep(StepCall& call);
Result<void> selectStep(StepCall& call);
Result<void> projectStep(StepCall& call);
Result<void> indexStep(StepCall& call);
Result<void> sackStep(StepCall& call);

// The math step (math_step.cpp).
Result<void> mathStep(StepCall& call);
Result<std::unique_ptr<const query::StepArguments>> compileMath(const query::CompiledStep& step);

// Branching steps (branch_steps.cpp); option passes traversers on.
Result<void> unionStep(StepCall& call);
Result<void> coalesceStep(StepCall& call);
Result<void> optionalStep(StepCall& call);
Result<void> chooseStep(StepCall& call);
Result<void> branchStep(StepCall& call);
Result<void> optionStep(StepCall& call);
Result<void> matchStep(StepCall& call);
Result<std::unique_ptr<const query::StepArguments>> compileMatch(const query::CompiledStep& step);

// Child-traversal map steps (map_steps.cpp).
Result<void> mapStep(StepCall& call);
Result<void> flatMapStep(StepCall& call);
Result<void> localStep(StepCall& call);
Result<void> sideEffectStep(StepCall& call);

}  // namespace korvane::exec::steps
