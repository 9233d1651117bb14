/*
 * Runs child traversals for a single traverser and supplies traversers lazily through
 * TraverserStream. runChildTraversal and evalArgumentForTraverser both feed runChild one copied
 * traverser, then look at whether anything came back or at the first value. A stream holds one
 * State whose kind decides how next() works: it hands out a list, counts down over an inner
 * stream, or pulls edges from store iterators opened by adjacentVertices. Reading is destructive,
 * since list entries and edges are moved out as they are delivered.
 */
#include "engine/exec/child_traversal.h"

#include <utility>

#include "engine/exec/executor_log.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/stored_edge.h"
#include "engine/exec/traversal_state.h"
#include "engine/gremlin/steps_of_argument.h"

namespace korvane::exec {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;

exec::Traverser cloneTraverser(const Traverser& traverser) { return traverser; }

// Looks at the steps of this traversal alone and does not descend into traversals nested in their
// arguments. One step that keeps state is enough to answer true.
bool keepsStateAcrossTraversers(const gremlin::CompiledTraversal& traversal) {
  for (const auto& compiled : traversal.compiled) {
    const auto& args = compiled.step->args;
    // count(local), limit(local, 1) and their kin work on the value in hand.
    if (!args.empty() && args[0].is(ValueKind::kString) && args[0].asString() == "local") {
      continue;
    }
    const gremlin::StepInfo* info = compiled.info;
    if (info != nullptr && (info->facts.barrier || info->facts.reduces)) return true;
    using gremlin::StepId;
    // These steps are listed by id in addition to the barrier and reduces facts, so a step with no
    // StepInfo is still recognised here.
    switch (compiled.id) {
      case StepId::kLimit:
      case StepId::kRange:
      case StepId::kSkip:
      case StepId::kDedup:
      case StepId::kTail:
      case StepId::kSample:
      case StepId::kCoin:
      case StepId::kTimeLimit:
      case StepId::kAggregate:
      case StepId::kStore: return true;
      default: break;
    }
  }
  return false;
}

Result<bool> runChildTraversal(Frame& parent, const Traverser& traverser,
                               const gremlin::CompiledTraversal& steps) {
  std::vector<Traverser> inputs;
  inputs.push_back(traverser);
  auto results = runChild(parent, steps, std::move(inputs), 1);
  if (!results) return fail(results.error());
  return !results->empty();
}

Result<std::optional<GremlinValue>> evalArgumentForTraverser(
    Frame& parent, const Traverser& traverser, const GremlinValue& argument,
    const gremlin::CompiledTraversal* compiled) {
  // A collection is returned as it stands, even if a compiled traversal was passed along with it.
  if (argument.is(ValueKind::kList) || argument.is(ValueKind::kSet) ||
      argument.is(ValueKind::kMap)) {
    return std::optional<GremlinValue>(argument);
  }
  if (compiled == nullptr) return std::optional<GremlinValue>();
  std::vector<Traverser> inputs;
  inputs.push_back(traverser);
  auto results = runChild(parent, *compiled, std::move(inputs), 1);
  // Failure and absence stay apart: an error in the child is passed on, while a child that yields
  // nothing gives an empty optional.
  if (!results) return fail(results.error());
  if (results->empty()) return std::optional<GremlinValue>();
  return std::optional<GremlinValue>(std::move(results->front().value));
}

// ---------------------------------------------------------------------------------
// Traverser streams

struct TraverserStream::State {
  // The kind selects which group of fields below is in use; the other groups keep their defaults.
  enum class Kind { kList, kLimited, kAdjacency } kind = Kind::kList;

  // kList
  std::vector<Traverser> list;
  std::size_t nextIndex = 0;

  // kLimited
  std::unique_ptr<TraverserStream> inner;
  std::uint64_t left = 0;

  // kAdjacency
  storage::GraphStore* graph = nullptr;
  storage::Transaction txn = nullptr;
  Traverser base;
  AdjacencyDirection direction = AdjacencyDirection::kOut;
  bool vertexMode = true;
  bool trackPath = true;
  // 0 reads from first and 1 from second. It moves to 1 just once, when first runs dry and second
  // was opened, which happens for both directions alone.
  int phase = 0;
  bool exhausted = false;
  storage::StoreIteratorPtr<storage::EdgeEntry> first;
  storage::StoreIteratorPtr<storage::EdgeEntry> second;

  Result<std::optional<Traverser>> nextAdjacent();
};

TraverserStream::TraverserStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete State, which
// the header merely declares.
TraverserStream::TraverserStream(TraverserStream&&) noexcept = default;
TraverserStream& TraverserStream::operator=(TraverserStream&&) noexcept = default;
TraverserStream::~TraverserStream() { close(); }

TraverserStream TraverserStream::ofList(std::vector<Traverser> traversers) {
  auto state = std::make_unique<State>();
  state->kind = State::Kind::kList;
  state->list = std::move(traversers);
  return TraverserStream(std::move(state));
}

TraverserStream TraverserStream::limited(TraverserStream inner, std::uint64_t count) {
  auto state = std::make_unique<State>();
  state->kind = State::Kind::kLimited;
  state->inner = std::make_unique<TraverserStream>(std::move(inner));
  state->left = count;
  return TraverserStream(std::move(state));
}

Result<std::optional<Traverser>> TraverserStream::next() {
  // A stream that has been moved from has no state and reads as exhausted.
  if (!state_) return std::optional<Traverser>();
  switch (state_->kind) {
    case State::Kind::kList:
      if (state_->nextIndex >= state_->list.size()) return std::optional<Traverser>();
      return std::optional<Traverser>(std::move(state_->list[state_->nextIndex++]));
    case State::Kind::kLimited: {
      // Once the count is used up the inner stream is not touched again, so a limit of 0 never
      // pulls from it.
      if (state_->left == 0) return std::optional<Traverser>();
      auto pulled = state_->inner->next();
      // A delivered traverser alone uses up the count; an error or the end of the inner stream
      // leaves it as it was.
      if (pulled && pulled->has_value()) --state_->left;
      return pulled;
    }
    case State::Kind::kAdjacency: return state_->nextAdjacent();
  }
  return std::optional<Traverser>();
}

void TraverserStream::close() {
  if (!state_) return;
  if (state_->inner) state_->inner->close();
  // Resetting the iterators releases them at once instead of when the State dies. Closing twice is
  // harmless, as the resets then find null pointers.
  state_->first.reset();
  state_->second.reset();
  state_->exhausted = true;
}

Result<std::optional<Traverser>> TraverserStream::State::nextAdjacent() {
  // Loops because one pull may deliver nothing: the scan may switch to the second iterator, or an
  // edge may be skipped.
  for (;;) {
    if (exhausted) return std::optional<Traverser>();
    storage::StoreIterator<storage::EdgeEntry>* iterator = phase == 0 ? first.get() : second.get();
    if (iterator == nullptr) {
      exhausted = true;
      continue;
    }
    auto pulled = iterator->next();
    if (!pulled) return fail(pulled.error());
    if (!pulled->has_value()) {
      if (phase == 0 && second != nullptr) {
        phase = 1;
      } else {
        exhausted = true;
      }
      continue;
    }
    storage::EdgeEntry& entry = **pulled;
    // For an edge 1 to 2, walking out from 1 must reach 2, its in vertex, and walking in from 2
    // must reach 1, its out vertex. Phase 1 always reads in-edges, whatever the direction field
    // says.
    bool inEdge = direction == AdjacencyDirection::kIn || phase == 1;
    std::uint64_t farId = inEdge ? entry.outVertexId : entry.inVertexId;

    GremlinValue value;
    if (vertexMode) {
      auto label = graph->neighbourVertexLabel(txn, farId);
      if (!label) return fail(label.error());
      if (!*label) {
        warnDanglingEdge(entry.edgeId, farId);
        continue;
      }
      values::Vertex far;
      far.id = farId;
      far.label = std::move(**label);
      value = GremlinValue(std::move(far));
    } else {
      value = edgeValue(std::move(entry));
    }
    if (!trackPath) return std::optional<Traverser>(base.withValue(std::move(value)));
    // The value is copied here, not moved, because the path extension below needs it again.
    Traverser out = base.withValue(value);
    out.extendPath(std::move(value));
    return std::optional<Traverser>(std::move(out));
  }
}

Result<TraverserStream> adjacentVertices(storage::GraphStore& graph, storage::Transaction txn,
                                         const Traverser& traverser, AdjacencyDirection direction,
                                         std::optional<std::string_view> label, bool vertexMode,
                                         bool trackPath) {
  const auto* vertex = traverser.value.getIf<ValueKind::kVertex>();
  if (vertex == nullptr) return fail(Error::InvalidType);
  std::string_view filter = label.value_or(std::string_view());
  auto state = std::make_unique<TraverserStream::State>();
  state->kind = TraverserStream::State::Kind::kAdjacency;
  state->graph = &graph;
  state->txn = txn;
  state->direction = direction;
  state->vertexMode = vertexMode;
  state->trackPath = trackPath;
  // The client's result bookmark is no position in these edge lists, so the scans
  // never take it.
  if (direction == AdjacencyDirection::kIn) {
    auto in = graph.inEdges(txn, vertex->id, filter, nullptr);
    if (!in) return fail(in.error());
    state->first = std::move(*in);
  } else {
    auto out = graph.outEdges(txn, vertex->id, filter, nullptr);
    if (!out) return fail(out.error());
    state->first = std::move(*out);
    // Both scans are opened up front, so a failure to open the in-edges is reported here and not
    // after the out-edges have been delivered.
    if (direction == AdjacencyDirection::kBoth) {
      auto in = graph.inEdges(txn, vertex->id, filter, nullptr);
      if (!in) return fail(in.error());
      state->second = std::move(*in);
    }
  }
  // The stream keeps its own copy, so the caller's traverser may go away while edges are still
  // being read.
  state->base = cloneTraverser(traverser);
  return TraverserStream(std::move(state));
}

}  // namespace korvane::exec
