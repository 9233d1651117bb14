#pragma once
// The shapes of steps that the roads of a traversal recognise: the rewrite passes,
// the planner and the aggregate shortcuts all ask these questions here, of the
// compiled step (its id and arguments), so they agree on which steps they may take
// over from the interpreter. Each answer is about the step as written, never about
// the data.

#include <optional>
#include <string>

#include "engine/exec/number_reducer.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/values/step.h"

namespace korvane::exec {

// True when `step` is the step `id` without arguments.
bool isBareStep(const gremlin::CompiledStep& step, gremlin::StepId id);

// hasLabel with exactly one text argument: that label; null for any other step.
const std::string* singleTextLabel(const gremlin::CompiledStep& step);

// values with exactly one text argument: that key; null for any other step.
const std::string* singleValuesKey(const gremlin::CompiledStep& step);

// by(label) (T.label, or __.label()).
bool isByLabel(const gremlin::CompiledStep& step);

// by(count()) or by(__.count()): a group's value is its size.
bool isCountBy(const gremlin::CompiledStep& by);

// An argument that is the scope `local` (Scope.local arrives as that text).
bool hasLocalArgument(const values::Step& step);

// A count over the whole stream: count without a local scope.
bool isGlobalCount(const gremlin::CompiledStep& step);

// The reduction a reducing step of numbers makes (sum, mean, max, min), as its row
// in the step registry says; none for any other step.
std::optional<NumberReduction> numberReductionOfRow(const gremlin::StepInfo& row);

// The same for a bare step (no arguments: sum(local) reduces each list on its own).
std::optional<NumberReduction> numberReductionOf(const gremlin::CompiledStep& step);

}  // namespace korvane::exec
