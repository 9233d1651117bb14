#pragma once
// Small questions about steps that decide a traversal's transaction and whether
// the planner can take it.

#include <span>
#include <string_view>
#include <vector>

#include "engine/gremlin/operator_kind.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::gremlin {

// A step that writes (addV, addE, property, increment, drop, relabel, mergeV, mergeE,
// explodeSymbolic), as the step registry says; exact, case-sensitive.
bool isMutationStep(std::string_view name);

// A step that reads the traverser's path or labels (path, as, select, simplePath,
// cyclicPath, where, sack, profile, tree, match), as the step registry says.
bool isPathStep(std::string_view name);

// True when the step list writes: a mutation step anywhere in it, in a traversal
// argument (with or without __.: sideEffect(drop()) writes as much as
// sideEffect(__.drop())), in a repeat body or in an until condition.
bool hasMutationStep(const values::StepList& steps);

// True when an inject step stands anywhere in the steps, walked as hasMutationStep
// walks a list.
bool hasInjectStep(std::span<const values::Step> steps);

// True when a planner operator of `kind` can take these argument values.
bool argumentsSupported(const std::vector<values::GremlinValue>& args, OperatorKind kind);

// The planner takes by(key), by(key, direction) and by(direction), a direction
// being asc or desc (incr, decr). The first names a property key to sort by; the
// last alone sorts the values themselves.
bool byNamesSortKey(const std::vector<values::GremlinValue>& byArgs);
// Whether such a by() sorts descending.
bool sortsDescending(const std::vector<values::GremlinValue>& byArgs);

}  // namespace korvane::gremlin
