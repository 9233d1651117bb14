#pragma once
// The shapes of steps that the roads of a traversal recognise: the planner, the fused
// source scans, the aggregate shortcuts and the identifier walks all ask these
// questions here, so they agree on which steps they may take over from the
// interpreter. Each answer is about the step as written (its name and arguments),
// never about the data.

#include <optional>
#include <string>
#include <string_view>

#include "engine/exec/number_reducer.h"
#include "engine/gremlin/step_id.h"
#include "engine/values/step.h"

namespace korvane::exec {

// True when `step` is `name` (the step `id`) without arguments.
bool isBareStep(const values::Step& step, std::string_view name);
bool isBareStep(const values::Step& step, gremlin::StepId id);

// hasLabel with exactly one text argument: that label; null for any other step.
const std::string* singleTextLabel(const values::Step& step);

// values with exactly one text argument: that key; null for any other step.
const std::string* singleValuesKey(const values::Step& step);

// An argument that is the scope `local` (Scope.local arrives as that text).
bool hasLocalArgument(const values::Step& step);

// A count over the whole stream: count without a local scope.
bool isGlobalCount(const values::Step& step);

// The reduction a reducing step of numbers makes (sum, mean, max, min), as its row
// in the step registry says; none for any other name.
std::optional<NumberReduction> numberReductionOfName(std::string_view name);

// The same for a bare step (no arguments: sum(local) reduces each list on its own).
std::optional<NumberReduction> numberReductionOf(const values::Step& step);

}  // namespace korvane::exec
