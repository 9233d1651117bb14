/*
 * Passes that mark steps skip a step already holding a rewrite, so the earlier pass keeps it; a
 * mark on the traversal itself does not stop its steps being marked.
 */
#include "engine/exec/passes/rewrite_passes.h"

#include "engine/exec/passes/group_count_pass.h"
#include "engine/exec/passes/id_walk_aggregate.h"
#include "engine/exec/passes/id_walk_count.h"
#include "engine/exec/passes/unroll_repeat_count.h"
#include "engine/exec/passes/vertex_source_fusion.h"

namespace korvane::exec::passes {

void rewriteTraversal(gremlin::CompiledTraversal& traversal) {
  markGroupCountByKey(traversal);
  fuseVertexSource(traversal);
  unrollRepeatCounts(traversal);
  markIdWalkCounts(traversal);
  markIdWalkAggregates(traversal);
}

}  // namespace korvane::exec::passes
