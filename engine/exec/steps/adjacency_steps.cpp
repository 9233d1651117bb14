// Adjacency steps: `out`, `in` and `both` move a traverser on a vertex to the
// vertices at the other end of its edges; `outE`, `inE` and `bothE` to the edges
// themselves. Each edge gives one traverser, so a neighbour reached twice comes
// twice, and a self-loop walked by a both-step comes once per direction. The edges
// are walked as a stream, one traverser each time its entry is popped.
//
// When the rest of the traversal only counts the walks (out().out().count()) or
// reduces one property of the vertices reached (out().values('age').sum()), the
// step walks the whole tail over neighbour ids instead (engine/exec/id_adjacency.h)
// and adds the outcome to the reducing step's accumulator: no traverser is built.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/id_adjacency.h"
#include "engine/exec/passes/id_walk_aggregate.h"
#include "engine/exec/passes/id_walk_count.h"
#include "engine/exec/scan_log.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/reducers.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::ValueKind;

namespace {

// A vertex with a very long edge list gives the time limit and the shutdown flag a
// look this often.
constexpr std::uint64_t kGuardInterval = 1024;

struct AdjacencyArguments final : gremlin::StepArguments {
  // Every leaving edge comes before any entering one, whatever the labels.
  std::vector<AdjacencyDirection> passes;
  // The edge labels to follow: every text argument, each once, in argument order.
  // None when no argument is a text: every label is followed. A label can never be
  // empty, so an empty text matches no edge (the store would read it as "any").
  std::optional<std::vector<std::string>> labels;
  bool toVertices = true;
};

// The walks of one input: for each direction pass, each label (or every label).
class AdjacencyWalk final : public OutputStream {
 public:
  AdjacencyWalk(const AdjacencyArguments& args, Traverser base)
      : args_(args), base_(std::move(base)) {}

  Result<std::optional<Traverser>> next(Frame& frame) override {
    if (frame.writeRun && !snapshotTaken_) KORVANE_TRY_VOID(takeSnapshot(frame));
    const std::size_t labelCount = args_.labels ? args_.labels->size() : 1;
    for (;;) {
      if (current_) {
        auto pulled = current_->next();
        if (!pulled) return fail(pulled.error());
        if (pulled->has_value()) {
          if (++walked_ % kGuardInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
          return pulled;
        }
        current_.reset();
      }
      if (pass_ >= args_.passes.size() || labelCount == 0) return std::optional<Traverser>();
      std::optional<std::string_view> label;
      if (args_.labels) label = (*args_.labels)[label_];
      auto stream = adjacentVertices(frame.graph(), frame.txn, base_, args_.passes[pass_], label,
                                     args_.toVertices, frame.trackPath);
      if (!stream) return fail(stream.error());
      current_.emplace(std::move(*stream));
      if (++label_ >= labelCount) {
        label_ = 0;
        ++pass_;
      }
    }
  }

 private:
  // In a writing query every edge is read out before anything runs on the first
  // one: a walk that went on while the query wrote would meet its own new edges.
  Result<void> takeSnapshot(Frame& frame) {
    snapshotTaken_ = true;
    std::vector<Traverser> all;
    for (;;) {
      auto next = this->next(frame);
      if (!next) return fail(next.error());
      if (!next->has_value()) break;
      all.push_back(std::move(**next));
    }
    current_.emplace(TraverserStream::ofList(std::move(all)));
    return {};
  }

  const AdjacencyArguments& args_;
  bool snapshotTaken_ = false;
  Traverser base_;
  std::optional<TraverserStream> current_;
  std::size_t pass_ = 0;
  std::size_t label_ = 0;
  std::uint64_t walked_ = 0;
};

// What the identifier walks of one step keep for the run: the tail they answer and
// the visited sets of its dedup steps.
struct IdWalkMemory final : ParkedInput {
  bool matched = false;
  std::vector<std::unordered_set<std::uint64_t>> seen;
  bool checkExistence = false;
  bool trace = false;
  bool hasInput() const override { return false; }
  std::uint64_t stepIndex() const override { return 0; }
  Result<void> release(Frame& /*frame*/) override { return {}; }
};

std::string_view reductionName(NumberReduction reduction) {
  switch (reduction) {
    case NumberReduction::kSum: return "sum";
    case NumberReduction::kMean: return "mean";
    case NumberReduction::kMin: return "min";
    case NumberReduction::kMax: return "max";
  }
  return "sum";
}

// Answers the rest of the traversal by the identifier walk the passes id_walk_count
// and id_walk_aggregate marked this step with; false when the step must expand the
// traverser itself.
Result<bool> tryIdWalk(StepCall& call) {
  Frame& frame = call.frame;
  const auto* counted = call.compiled.rewriteAs<passes::IdWalkCount>();
  const auto* aggregate = call.compiled.rewriteAs<passes::IdWalkAggregate>();
  if (counted == nullptr && aggregate == nullptr) return false;
  // Only the top-level list, unprofiled and unpaged, ends in the reducing step the
  // walk feeds.
  if (call.popped.scope != nullptr || frame.state.profileEnabled || frame.pageResumable) {
    return false;
  }
  auto& memory = frame.parked<IdWalkMemory>(call.compiled);
  if (!memory.matched) {
    memory.matched = true;
    memory.seen.resize(counted != nullptr ? counted->chain.size() : aggregate->chain.size());
    memory.checkExistence = !frame.graph()
                                 .capabilities()
                                 .value_or(storage::kDefaultCapabilities)
                                 .neighboursAlwaysExist();
    memory.trace = sourceScanTraceOn();
  }

  storage::GraphStore& graph = frame.graph();
  const std::uint64_t vertex = call.popped.traverser.value.get<ValueKind::kVertex>().id;
  IdWalk walk{frame, counted != nullptr ? counted->chain : aggregate->chain, memory.seen};
  walk.checkExistence = memory.checkExistence;
  const bool trace = memory.trace;
  const std::int64_t start = trace ? monotonicNanos() : 0;
  auto elapsedMs = [&] { return (monotonicNanos() - start) / 1'000'000; };

  const std::uint64_t bulk = call.popped.traverser.bulk;
  if (counted != nullptr) {
    auto walks = countIdAdjacency(walk, vertex, bulk);
    if (!walks) return fail(walks.error());
    if (trace) logIdAdjacencyCount(walk.scanned, *walks, elapsedMs());
    auto& reducer = frame.parked<CountReducer>(call.traversal[counted->countIndex]);
    reducer.mark(counted->countIndex);
    KORVANE_TRY_VOID(reducer.add(*walks));
    return true;
  }
  // Each walk's end stands for the traverser's bulk, unless a dedup on the way made
  // it one.
  const std::uint64_t weight = aggregate->deduplicated ? 1 : bulk;
  auto& slot =
      frame.parked<NumberSlot>(call.traversal[aggregate->reduceIndex], aggregate->reduction);
  slot.mark(aggregate->reduceIndex);
  auto reader = frame.propertyReader(aggregate->key);
  if (!reader) return fail(reader.error());
  auto fold = [&](std::uint64_t id) -> Result<void> {
    auto stored = *reader != nullptr ? (*reader)->read(id)
                                     : graph.getVertexProperty(frame.txn, id, aggregate->key);
    if (!stored) return fail(stored.error());
    if (!*stored) return {};
    return slot.addStored(**stored, weight);
  };
  KORVANE_TRY_VOID(collectIdAdjacency(walk, vertex, fold));
  if (trace) logIdAdjacency(reductionName(aggregate->reduction), walk.scanned, elapsedMs());
  return true;
}

Result<void> walk(StepCall& call) {
  Frame& frame = call.frame;
  if (!call.popped.traverser.value.is(ValueKind::kVertex)) return {};
  KORVANE_TRY_VOID(frame.requireGraph());
  const auto& args = call.compiled.argumentsAs<AdjacencyArguments>();
  if (args.toVertices) {
    auto walked = tryIdWalk(call);
    if (!walked) return fail(walked.error());
    if (*walked) return {};
  }
  return frame.pushStream(std::make_unique<AdjacencyWalk>(args, std::move(call.popped.traverser)),
                          call.index + 1);
}

}  // namespace

Result<std::unique_ptr<const gremlin::StepArguments>> compileAdjacency(
    const gremlin::CompiledStep& step) {
  auto out = std::make_unique<AdjacencyArguments>();
  using gremlin::StepId;
  out->toVertices = step.id == StepId::kOut || step.id == StepId::kIn || step.id == StepId::kBoth;
  const AdjacencyDirection direction =
      gremlin::directionOf(step.id).value_or(AdjacencyDirection::kBoth);
  if (direction == AdjacencyDirection::kBoth) {
    out->passes = {AdjacencyDirection::kOut, AdjacencyDirection::kIn};
  } else {
    out->passes = {direction};
  }
  for (const auto& arg : step.step->args) {
    if (!arg.is(ValueKind::kString)) continue;
    if (!out->labels) out->labels.emplace();
    const std::string& label = arg.asString();
    if (label.empty() ||
        std::find(out->labels->begin(), out->labels->end(), label) != out->labels->end()) {
      continue;
    }
    out->labels->push_back(label);
  }
  return std::unique_ptr<const gremlin::StepArguments>(std::move(out));
}

Result<void> adjacentVerticesStep(StepCall& call) { return walk(call); }

Result<void> adjacentEdgesStep(StepCall& call) { return walk(call); }

}  // namespace korvane::exec::steps
