#pragma once
// InterpretInternal: the step-at-a-time executor. Runs a normalised step list against
// one database inside one open transaction. The interpreter entry calls it for a
// whole traversal; child traversals call it again for every anonymous traversal.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "engine/exec/traversal_state.h"
#include "engine/exec/traverser.h"
#include "engine/query/interpret_options.h"
#include "engine/storage/graph_store.h"
#include "engine/values/step.h"

namespace korvane::exec {

// `traversers` is the input on entry (empty means one traverser around null) and
// holds the results, in order, on success; on failure it is left as it was.
// `startMillis` is the monotonic clock reading (base/clock.h) taken just before the
// transaction began; child runs receive their parent's value, so one time limit covers
// the whole query. `state` is initialised by the caller (initTraversalState).
// Errors raised by the frame itself include TraversalTimeout, ShuttingDown and
// QueryResultTooLarge (a working list past options.maxPendingStates).
//
// Writing steps (addV, addE, property, drop, relabel, increment, mergeV, mergeE,
// explodeSymbolic) fail with ReadOnlySession when options.readOnlySession is set; a
// caller that runs the steps in a read transaction sets it for the run, so a write
// hidden where a classifier did not look is refused by name.
//
// When options.pagingBookmark is present the run stops after options.pageSize
// results only if its source step can resume after the bookmark it then writes
// ("vb"/"eb" and the big-endian id of the last result) and sets `paused`; a run that
// could not be resumed returns its whole result and leaves the bookmark alone.
Result<void> InterpretInternal(query::InterpretOptions& options, std::span<const query::Step> steps,
                               std::vector<query::Traverser>& traversers, std::int64_t startMillis,
                               storage::Transaction txn, query::TraversalState& state);

}  // namespace korvane::exec
