#pragma once
// Child traversals and traverser streams: making traversers from traversers,
// running a traversal argument for one traverser, and walking a vertex's edges one
// at a time.
//
// Every child run goes through runChild with its parent's options, start time and
// transaction, so one time limit, one pending bound and one shutdown flag cover the
// whole query; it gets a fresh TraversalState, and it never sees the parent's
// paging bookmark (a child's results are not the client's page, and its cut would
// silently lose them).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/exec/frame.h"
#include "engine/exec/run_options.h"
#include "engine/exec/traverser.h"
#include "engine/gremlin/step_id.h"
#include "engine/storage/graph_store.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::exec {

// A copy of the traverser (its path and state are shared, never copied deeply).
exec::Traverser cloneTraverser(const exec::Traverser& traverser);

// Whether the child traversal yields anything for (a copy of) `traverser`.
Result<bool> runChildTraversal(Frame& parent, const exec::Traverser& traverser,
                               const gremlin::CompiledTraversal& steps);

// A list, set or map argument is its own value; a traversal argument (`compiled`, the
// traversal it stands for) gives the value of the first result it yields for a copy
// of `traverser`, none when it yields nothing; any other argument gives none.
Result<std::optional<values::GremlinValue>> evalArgumentForTraverser(
    Frame& parent, const exec::Traverser& traverser, const values::GremlinValue& argument,
    const gremlin::CompiledTraversal* compiled);

// Whether a child traversal keeps something from one traverser to the next (a
// reducing or barrier step, or limit, range, skip, dedup, tail, sample, coin,
// timeLimit, aggregate or store at its own level): run once per traverser it would
// start afresh for each, so a branch of union() or choose(), where Gremlin shares it
// among all the traversers that take the branch, runs once over all of them.
bool keepsStateAcrossTraversers(const gremlin::CompiledTraversal& traversal);

// The direction a vertex step walks, as its id names it (gremlin::directionOf).
using AdjacencyDirection = gremlin::StepDirection;

// A lazy source of traversers: a list handed out in order, a limited view of
// another stream, or the edges of one vertex read one at a time. Used by one
// thread; closing (or destroying) releases the store iterators.
class TraverserStream {
 public:
  static TraverserStream ofList(std::vector<exec::Traverser> traversers);
  // At most `count` traversers of `inner`.
  static TraverserStream limited(TraverserStream inner, std::uint64_t count);

  TraverserStream(TraverserStream&&) noexcept;
  TraverserStream& operator=(TraverserStream&&) noexcept;
  ~TraverserStream();

  // The next traverser, none when the stream is exhausted (and on every later call).
  Result<std::optional<exec::Traverser>> next();
  void close();

 private:
  friend Result<TraverserStream> adjacentVertices(storage::GraphStore& graph,
                                                  storage::Transaction txn,
                                                  const exec::Traverser& traverser,
                                                  AdjacencyDirection direction,
                                                  std::optional<std::string_view> label,
                                                  bool vertexMode, bool trackPath);
  struct State;
  explicit TraverserStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The neighbours (vertex mode) or the edges of the traverser's vertex, which must
// be a `vertex`: out-edges, in-edges, or for both all out-edges then all in-edges,
// only those of `label` when given. Each yielded traverser follows the input with the
// far vertex (or the edge) as its value, and with it at the end of its path when
// `trackPath`. An edge whose far vertex is gone is skipped with a warning; other
// store errors pass.
Result<TraverserStream> adjacentVertices(storage::GraphStore& graph, storage::Transaction txn,
                                         const exec::Traverser& traverser,
                                         AdjacencyDirection direction,
                                         std::optional<std::string_view> label,
                                         bool vertexMode = true, bool trackPath = true);

}  // namespace korvane::exec
