// The edge source `E` and the steps from an edge to its vertices: `outV`, `inV`,
// `bothV` and `otherV`. (The steps from a vertex to its edges, outE, inE and bothE,
// are adjacency steps.)
//
// E scans the store's edges as a stream, one traverser each time its entry is
// popped, with the same guards as a vertex scan. Ids restrict it to those edges
// (each once, in scan order), a text argument to one label; a hasLabel with one
// label right after it is answered by a label scan, and E's own label still
// applies on that road.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error_detail.h"
#include "engine/exec/predicates.h"
#include "engine/exec/scan_log.h"
#include "engine/exec/source_ids.h"
#include "engine/exec/step_shapes.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/stored_edge.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

using exec::Traverser;
using values::GremlinValue;
using values::ValueKind;

namespace {

constexpr std::uint64_t kGuardInterval = 1024;

// Ids sorted and without duplicates.
struct EdgeSourceArguments final : gremlin::StepArguments, SourceIds {};

// The edges a write query's scan named, read out before anything runs on them.
class EdgeSnapshot final : public storage::StoreIterator<storage::EdgeEntry> {
 public:
  explicit EdgeSnapshot(std::vector<storage::EdgeEntry> edges) : edges_(std::move(edges)) {}
  Result<std::optional<storage::EdgeEntry>> next() override {
    if (at_ >= edges_.size()) return std::optional<storage::EdgeEntry>();
    return std::optional<storage::EdgeEntry>(std::move(edges_[at_++]));
  }

 private:
  std::vector<storage::EdgeEntry> edges_;
  std::size_t at_ = 0;
};

class EdgeScan final : public OutputStream {
 public:
  EdgeScan(Traverser base, storage::StoreIteratorPtr<storage::EdgeEntry> edges,
           const EdgeSourceArguments& args, std::optional<std::string> label)
      : base_(std::move(base)), edges_(std::move(edges)), args_(args), label_(std::move(label)) {}

  Result<std::optional<Traverser>> next(Frame& frame) override {
    for (;;) {
      if (args_.idMode && found_ >= args_.ids.size()) return std::optional<Traverser>();
      if (candidates_++ % kGuardInterval == 0) {
        KORVANE_TRY_VOID(frame.checkPendingBound());
        KORVANE_TRY_VOID(frame.checkLimits());
      }
      auto next = edges_->next();
      if (!next) return fail(next.error());
      if (!next->has_value()) return std::optional<Traverser>();
      storage::EdgeEntry& entry = **next;
      if (args_.idMode) {
        if (!std::binary_search(args_.ids.begin(), args_.ids.end(), entry.edgeId)) continue;
        ++found_;
      }
      if (args_.label && entry.label != *args_.label) continue;
      if (label_ && entry.label != *label_) continue;
      return std::optional<Traverser>(frame.derive(base_, edgeValue(std::move(entry))));
    }
  }

 private:
  Traverser base_;
  storage::StoreIteratorPtr<storage::EdgeEntry> edges_;
  const EdgeSourceArguments& args_;
  // The label of a fused hasLabel.
  std::optional<std::string> label_;
  std::uint64_t candidates_ = 0;
  std::size_t found_ = 0;
};

Result<storage::StoreIteratorPtr<storage::EdgeEntry>> snapshotEdges(
    Frame& frame, storage::StoreIteratorPtr<storage::EdgeEntry> scan) {
  std::vector<storage::EdgeEntry> edges;
  for (std::uint64_t read = 0;; ++read) {
    if (read % kGuardInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
    auto next = scan->next();
    if (!next) return fail(next.error());
    if (!next->has_value()) break;
    edges.push_back(std::move(**next));
  }
  return storage::StoreIteratorPtr<storage::EdgeEntry>(
      std::make_unique<EdgeSnapshot>(std::move(edges)));
}

// A hasLabel with exactly one text argument right after E.
std::optional<std::string> fusedEdgeLabel(const StepCall& call) {
  if (call.index + 1 >= call.steps.size()) return std::nullopt;
  const std::string* label = singleTextLabel(call.traversal[call.index + 1]);
  if (label == nullptr) return std::nullopt;
  return *label;
}

// The vertex `id` as a value; none when it is gone.
Result<std::optional<GremlinValue>> vertexAt(Frame& frame, std::uint64_t id) {
  auto vertex = frame.graph().getVertex(frame.txn, id);
  if (!vertex) {
    if (vertex.error() == Error::NotFound) return std::optional<GremlinValue>();
    return fail(vertex.error());
  }
  values::Vertex out;
  out.id = id;
  out.label = std::string(values::skipTextMarker(vertex->label));
  return std::optional<GremlinValue>(GremlinValue(std::move(out)));
}

// Emits the vertices `ids` of the popped traverser's edge, in that order.
Result<void> emitEndpoints(StepCall& call, std::initializer_list<std::uint64_t> ids) {
  Frame& frame = call.frame;
  std::vector<Traverser> out;
  for (std::uint64_t id : ids) {
    auto vertex = vertexAt(frame, id);
    if (!vertex) return fail(vertex.error());
    if (*vertex) out.push_back(frame.derive(call.popped.traverser, std::move(**vertex)));
  }
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    KORVANE_TRY_VOID(frame.push(std::move(*it), call.index + 1));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<const gremlin::StepArguments>> compileEdgeSource(
    const gremlin::CompiledStep& step) {
  auto out = std::make_unique<EdgeSourceArguments>();
  static_cast<SourceIds&>(*out) = readSourceIds(step.step->args, ValueKind::kEdge, true);
  std::sort(out->ids.begin(), out->ids.end());
  out->ids.erase(std::unique(out->ids.begin(), out->ids.end()), out->ids.end());
  return std::unique_ptr<const gremlin::StepArguments>(std::move(out));
}

Result<void> edgeSourceStep(StepCall& call) {
  Frame& frame = call.frame;
  KORVANE_TRY_VOID(frame.requireGraph());
  const auto& args = call.compiled.argumentsAs<EdgeSourceArguments>();
  if (args.idError) return fail(*args.idError);
  if (args.idMode && args.ids.empty()) return {};
  storage::GraphStore& graph = frame.graph();

  std::uint64_t outputIndex = call.index + 1;
  std::optional<std::string> fused = args.idMode ? std::nullopt : fusedEdgeLabel(call);
  if (fused) ++outputIndex;
  // The narrowest label scan that answers both labels.
  const std::string* scanLabel = fused ? &*fused : (args.label ? &*args.label : nullptr);
  auto opened = scanLabel != nullptr ? graph.edgesByLabel(frame.txn, *scanLabel, nullptr)
                                     : graph.edges(frame.txn, nullptr);
  if (!opened) return fail(opened.error());
  if (frame.writeRun) {
    opened = snapshotEdges(frame, std::move(*opened));
    if (!opened) return fail(opened.error());
  }
  return frame.pushStream(std::make_unique<EdgeScan>(std::move(call.popped.traverser),
                                                     std::move(*opened), args, std::move(fused)),
                          outputIndex);
}

Result<void> edgeVertexStep(StepCall& call) {
  const auto* edge = call.popped.traverser.value.getIf<ValueKind::kEdge>();
  if (edge == nullptr) return {};
  KORVANE_TRY_VOID(call.frame.requireGraph());
  switch (gremlin::directionOf(call.compiled.id).value_or(gremlin::StepDirection::kBoth)) {
    case gremlin::StepDirection::kOut: return emitEndpoints(call, {edge->outVId});
    case gremlin::StepDirection::kIn: return emitEndpoints(call, {edge->inVId});
    case gremlin::StepDirection::kBoth: break;
  }
  return emitEndpoints(call, {edge->outVId, edge->inVId});
}

Result<void> otherVertexStep(StepCall& call) {
  const auto* edge = call.popped.traverser.value.getIf<ValueKind::kEdge>();
  if (edge == nullptr) return {};
  KORVANE_TRY_VOID(call.frame.requireGraph());
  // The vertex the traverser came from: the last vertex on its path before the edge.
  const exec::PathRef& path = call.popped.traverser.path();
  const values::Vertex* previous = nullptr;
  for (const exec::PathNode* node = path ? path->previous.get() : nullptr; node != nullptr;
       node = node->previous.get()) {
    if ((previous = node->object.getIf<ValueKind::kVertex>()) != nullptr) break;
  }
  if (previous == nullptr) {
    warnOtherVNoPath();
    setErrorDetail(
        "otherV() needs the vertex the traverser came to the edge from, and its path "
        "holds none");
    return fail(Error::OtherVMissingPathHistory);
  }
  return emitEndpoints(call, {previous->id == edge->outVId ? edge->inVId : edge->outVId});
}

}  // namespace korvane::exec::steps
