#pragma once
// InterpretInternal: the step-at-a-time executor. Runs a compiled traversal against
// one database inside one open transaction. The interpreter entry calls it for a
// whole traversal; child traversals call it again (runChild) for every anonymous
// traversal.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/exec/run_options.h"
#include "engine/exec/traversal_state.h"
#include "engine/exec/traverser.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/storage/graph_store.h"
#include "engine/values/query_budget.h"
#include "engine/values/result_sink.h"
#include "engine/values/step.h"

namespace korvane::exec {

// `traversers` is the input on entry (empty means one traverser around null). With a
// `sink`, every result's value goes to it as soon as the traverser finishes and
// `traversers` is left empty; without one, `traversers` holds the results, in order,
// on success. On failure `traversers` is left as it was (results may have reached the
// sink).
//
// `startMillis` is the monotonic clock reading (base/clock.h) taken just before the
// transaction began; child runs receive their parent's value, so one time limit
// covers the whole query. `state` is initialised by the caller (initTraversalState).
// Errors raised by the frame itself include TraversalTimeout, ShuttingDown and
// QueryResultTooLarge (a working list past options.maxPendingStates, or values held
// past the query's budget).
//
// `budget` is the query's memory budget (engine/values/query_budget.h), shared with
// the sink that keeps the query's results; the run sets its deadline. Null: the run
// makes its own of options.resultByteBudget bytes.
//
// Writing steps fail with ReadOnlySession when options.readOnlySession is set.
//
// When options.pagingBookmark is present the run stops after options.pageSize
// results only if its source step can resume after the bookmark it then writes
// ("vb"/"eb" and the big-endian id of the last result) and sets `paused`; a run that
// could not be resumed returns its whole result and leaves the bookmark alone.
Result<void> InterpretInternal(exec::InterpretOptions& options,
                               const gremlin::CompiledTraversal& traversal,
                               std::vector<exec::Traverser>& traversers, std::int64_t startMillis,
                               storage::Transaction txn, exec::TraversalState& state,
                               values::ResultSink* sink = nullptr,
                               std::shared_ptr<values::QueryBudget> budget = nullptr);

// Compiles a normalised step list and runs it (for callers that hold steps, not a
// compiled traversal).
Result<void> InterpretInternal(exec::InterpretOptions& options, std::span<const values::Step> steps,
                               std::vector<exec::Traverser>& traversers, std::int64_t startMillis,
                               storage::Transaction txn, exec::TraversalState& state);

// Runs `traversal` as a child of the run `parent` belongs to, over `inputs` (an empty
// input gives no result), and returns its results in order: all of them, or with a
// `limit` the first `limit` (the run stops there, as a lazy Gremlin child would). The
// child shares the parent's options, deadline, transaction and readers, gets a fresh
// TraversalState and never sees the parent's paging bookmark. Its kept results count
// against options.maxPendingStates with its working list (QueryResultTooLarge).
//
// `prepaid`: a charge already made for the one input's value (its copy was charged
// before it was made); the child's working list takes it over instead of charging the
// input again.
//
// Bulk: a child run for one input sees it once (its bulk set to 1, as Gremlin's
// local children see a traverser: a count() in it counts 1), and each of its results
// stands for as many results as the input stood for. With `keepBulk`, and whenever
// several inputs are given, the inputs keep their bulks (a reducing child counts
// them all, as a global child does).
Result<std::vector<exec::Traverser>> runChild(Frame& parent,
                                              const gremlin::CompiledTraversal& traversal,
                                              std::vector<exec::Traverser> inputs,
                                              std::uint64_t limit = 0, bool keepBulk = false,
                                              values::HeldBytes prepaid = {});

// The position of the inject that starts `frame`'s own list when the run was given
// input (a child's run): Gremlin lets that input pass it before its values, where an
// inject with no input or further on puts its values first. None otherwise.
std::optional<std::uint64_t> leadingInject(const Frame& frame);

}  // namespace korvane::exec
