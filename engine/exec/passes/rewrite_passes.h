#pragma once
// The rewrite passes over a compiled traversal: each recognises one shape a road of
// its own answers faster than the steps one by one, and marks it (the pass's name,
// the steps it takes over, and what runs). They run once when a traversal is
// compiled, nested ones included (exec::compileTraversal), so the steps, the run
// entry's chooser and explain() all read one decision and none recognises a shape
// again. Each pass's file shows the shape it rewrites.

#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::passes {

// Runs every pass over `traversal`, in this order: group_count_pass,
// fuse_vertex_source, unroll_repeat_count, id_walk_count, id_walk_aggregate. A step
// one pass marked is left to it.
void rewriteTraversal(gremlin::CompiledTraversal& traversal);

}  // namespace korvane::exec::passes
