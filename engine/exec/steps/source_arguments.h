#pragma once
// What the vertex source V parsed from its arguments when the traversal was
// compiled: the ids it looks up, or the label it keeps to while it scans.

#include "engine/exec/source_ids.h"
#include "engine/gremlin/step_registry.h"

namespace korvane::exec::steps {

struct SourceArguments final : gremlin::StepArguments, SourceIds {};

}  // namespace korvane::exec::steps
