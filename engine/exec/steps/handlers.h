#pragma once
// The step handlers, one group per step family. Each family lives in a file of its
// own in this folder; the list of steps (engine/gremlin/steps.def) names the handler
// of every step name and, where a family parses its arguments once, its compiler.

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
Result<std::unique_ptr<const gremlin::StepArguments>> compileFold(
    const gremlin::CompiledStep& step);
Result<void> barrierStep(StepCall& call);
Result<void> unfoldStep(StepCall& call);
Result<void> injectStep(StepCall& call);
Result<void> constantStep(StepCall& call);
Result<void> passThroughStep(StepCall& call);
Result<void> toListStep(StepCall& call);
Result<void> discardStep(StepCall& call);

// Property filters (property_filters.cpp).
Result<void> hasStep(StepCall& call);
Result<std::unique_ptr<const gremlin::StepArguments>> compileHas(const gremlin::CompiledStep& step);
Result<void> hasIdStep(StepCall& call);
Result<void> hasKeyStep(StepCall& call);
Result<void> hasLabelStep(StepCall& call);
Result<std::unique_ptr<const gremlin::StepArguments>> compileHasLabel(
    const gremlin::CompiledStep& step);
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
Result<std::unique_ptr<const gremlin::StepArguments>> compileVertexSource(
    const gremlin::CompiledStep& step);

// Adjacency steps (adjacency_steps.cpp): out, in, both to the neighbouring vertices;
// outE, inE, bothE to the edges.
Result<void> adjacentVerticesStep(StepCall& call);
Result<void> adjacentEdgesStep(StepCall& call);
Result<std::unique_ptr<const gremlin::StepArguments>> compileAdjacency(
    const gremlin::CompiledStep& step);

// Edge source and edge steps (edge_steps.cpp): E; outV, inV, bothV; otherV.
Result<void> edgeSourceStep(StepCall& call);
Result<std::unique_ptr<const gremlin::StepArguments>> compileEdgeSource(
    const gremlin::CompiledStep& step);
Result<void> edgeVertexStep(StepCall& call);
Result<void> otherVertexStep(StepCall& call);

// Ordering (order_steps.cpp): order with its by() modulators; a by() that no step
// consumed passes traversers on.
Result<void> orderStep(StepCall& call);
Result<void> unconsumedModulatorStep(StepCall& call);

// Slicing and sampling (slice_steps.cpp).
Result<void> limitStep(StepCall& call);
Result<void> rangeStep(StepCall& call);
Result<void> skipStep(StepCall& call);
Result<void> timeLimitStep(StepCall& call);
Result<void> coinStep(StepCall& call);
Result<void> tailStep(StepCall& call);
Result<void> sampleStep(StepCall& call);

// Property access steps (property_access_steps.cpp).
Result<void> valuesStep(StepCall& call);
Result<void> propertiesStep(StepCall& call);
Result<void> propertyValueStep(StepCall& call);
Result<void> propertyKeyStep(StepCall& call);
Result<void> propertyElementStep(StepCall& call);
Result<void> idStep(StepCall& call);
Result<void> labelStep(StepCall& call);

// String steps (string_steps.cpp). trimStep serves trim, lTrim and rTrim; caseStep
// serves toUpper and toLower.
Result<void> asStringStep(StepCall& call);
Result<void> substringStep(StepCall& call);
Result<void> trimStep(StepCall& call);
Result<void> caseStep(StepCall& call);
Result<void> replaceStep(StepCall& call);
Result<void> splitStep(StepCall& call);
Result<void> lengthStep(StepCall& call);
Result<void> reverseStep(StepCall& call);
Result<void> concatStep(StepCall& call);
Result<void> formatStep(StepCall& call);

// List steps (list_steps.cpp). memberTestStep serves all, any and none(P).
Result<void> combineStep(StepCall& call);
Result<void> conjoinStep(StepCall& call);
Result<void> differenceStep(StepCall& call);
Result<void> disjunctStep(StepCall& call);
Result<void> intersectStep(StepCall& call);
Result<void> productStep(StepCall& call);
Result<void> mergeStep(StepCall& call);
Result<void> memberTestStep(StepCall& call);

// Conversion steps (conversion_steps.cpp).
Result<void> asBoolStep(StepCall& call);
Result<void> asNumberStep(StepCall& call);
// Path steps (path_steps.cpp).
Result<void> pathStep(StepCall& call);
Result<void> simplePathStep(StepCall& call);
Result<void> cyclicPathStep(StepCall& call);
Result<void> treeStep(StepCall& call);
Result<void> subgraphStep(StepCall& call);

// Side-effect collections (side_effect_collections.cpp).
Result<void> groupCountStep(StepCall& call);
Result<void> groupStep(StepCall& call);
Result<void> aggregateStep(StepCall& call);
Result<void> storeStep(StepCall& call);
Result<void> capStep(StepCall& call);

// Element maps (element_maps.cpp).
Result<void> valueMapStep(StepCall& call);
Result<void> elementMapStep(StepCall& call);
Result<void> propertyMapStep(StepCall& call);

// Upserts (merge_steps.cpp).
Result<void> mergeVStep(StepCall& call);
Result<void> mergeEStep(StepCall& call);

// Mutation steps (mutation_steps.cpp).
Result<void> dropStep(StepCall& call);
Result<void> relabelStep(StepCall& call);
Result<void> incrementStep(StepCall& call);

// Symbolic steps (symbolic_steps.cpp).
Result<void> smtProveStep(StepCall& call);
Result<void> explodeSymbolicStep(StepCall& call);

// Date steps (date_steps.cpp).
Result<void> asDateStep(StepCall& call);
Result<void> dateAddStep(StepCall& call);
Result<void> dateDiffStep(StepCall& call);
// Traversal filters and dedup (filter_steps.cpp).
Result<void> filterStep(StepCall& call);
Result<void> notStep(StepCall& call);
Result<void> andStep(StepCall& call);
Result<void> orStep(StepCall& call);
Result<void> whereStep(StepCall& call);
Result<std::unique_ptr<const gremlin::StepArguments>> compileWhere(
    const gremlin::CompiledStep& step);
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
Result<std::unique_ptr<const gremlin::StepArguments>> compileMath(
    const gremlin::CompiledStep& step);

// Branching steps (branch_steps.cpp); option passes traversers on.
Result<void> unionStep(StepCall& call);
Result<void> coalesceStep(StepCall& call);
Result<void> optionalStep(StepCall& call);
Result<void> chooseStep(StepCall& call);
Result<void> branchStep(StepCall& call);
Result<void> optionStep(StepCall& call);
Result<void> matchStep(StepCall& call);
Result<std::unique_ptr<const gremlin::StepArguments>> compileMatch(
    const gremlin::CompiledStep& step);

// Child-traversal map steps (map_steps.cpp).
Result<void> mapStep(StepCall& call);
Result<void> flatMapStep(StepCall& call);
Result<void> localStep(StepCall& call);
Result<void> sideEffectStep(StepCall& call);

}  // namespace korvane::exec::steps
