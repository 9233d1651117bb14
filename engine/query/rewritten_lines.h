#pragma once
// The rewritten step list explain() prints for the road a run takes: each shape a
// rewrite pass took is one line naming the pass, so explain shows what runs.

#include <string>
#include <vector>

#include "engine/gremlin/compiled_traversal.h"
#include "engine/query/roads.h"

namespace korvane::query {

// The lines "rewritten <i>: <steps> by <pass>" (and "rewritten <i>: <step>" for a
// step no pass took), in step order, for a traversal on `road`; none when no pass
// took anything that road runs (the planner's roads print their own plan).
std::vector<std::string> rewrittenLines(const gremlin::CompiledTraversal& traversal, Road road);

}  // namespace korvane::query
