// The vertex source `V`: vertices by id, or a scan of every vertex (of one label when
// a text argument names it). A scan is a stream: it hands out one vertex each time
// its entry is popped, so the working list never holds more than the traversal's
// real fan-out. A `limit` or `range` right after a leading scan is answered by the
// scan itself, and a paged scan continues after the vertex that ended the previous
// page.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exec/predicates.h"
#include "engine/exec/steps/handlers.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using query::GremlinValue;
using query::Traverser;
using query::ValueKind;

namespace {

// Long scans test the shutdown flag and the clock once per this many candidates.
constexpr std::uint64_t kGuardInterval = 1024;

struct SourceArguments final : query::StepArguments {
  std::vector<std::uint64_t> ids;
  // Ids were named, or a list was given (even an empty one): look up, never scan.
  bool idMode = false;
  // The last text argument; earlier ones are forgotten.
  std::optional<std::string> label;
  // A double that names no id exactly, raised when the step runs.
  std::optional<Error> idError;
};

Result<void> appendId(const GremlinValue& value, std::vector<std::uint64_t>& ids) {
  switch (value.kind()) {
    case ValueKind::kInt:
      ids.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(value.asInt())));
      return {};
    case ValueKind::kLong: ids.push_back(static_cast<std::uint64_t>(value.asLong())); return {};
    case ValueKind::kDouble: {
      auto id = graphIdFromDouble(value.asDouble());
      if (!id) return fail(id.error());
      ids.push_back(static_cast<std::uint64_t>(*id));
      return {};
    }
    case ValueKind::kVertex: ids.push_back(value.get<ValueKind::kVertex>().id); return {};
    default: return {};
  }
}

GremlinValue vertexValue(std::uint64_t id, std::string label) {
  query::Vertex vertex;
  vertex.id = id;
  vertex.label = std::move(label);
  return GremlinValue(std::move(vertex));
}

// Vertices by id, in argument order; an id without a vertex is skipped.
Result<void> lookUpIds(StepCall& call, const SourceArguments& args) {
  Frame& frame = call.frame;
  storage::GraphStore& graph = frame.graph();
  std::vector<Traverser> found;
  for (std::uint64_t id : args.ids) {
    auto vertex = graph.getVertex(frame.txn, id);
    if (!vertex) {
      // An id without a vertex is the ordinary case; a read that failed is not.
      if (vertex.error() == Error::NotFound) continue;
      return fail(vertex.error());
    }
    if (args.label && vertex->label != *args.label) continue;
    std::string label(query::skipTextMarker(vertex->label));
    found.push_back(frame.derive(call.popped.traverser, vertexValue(id, std::move(label))));
  }
  // The working list runs its last entry first: pushed last first, the vertices
  // continue in the order they were named.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    KORVANE_TRY_VOID(frame.push(std::move(*it), call.index + 1));
  }
  return {};
}

// ---------------------------------------------------------------------------------
// Paging. A page may end early only where the next request can continue it: the
// results must be the scanned vertices themselves, in scan order, so the page's
// last vertex (the bookmark the frame writes) says where to continue. That holds
// when `V` starts the traversal and every later step only keeps or drops the vertex
// it is given, each on its own.

bool keepsScannedElements(const query::CompiledTraversal& traversal) {
  for (std::size_t i = 1; i < traversal.size(); ++i) {
    const query::StepInfo* info = traversal[i].info;
    if (info == nullptr || !info->facts.keepsElement) return false;
  }
  return true;
}

// Resuming skips every id up to the bookmarked one, which needs a scan in
// ascending id order (key order of the Layout B vertex table).
bool scanRunsInIdOrder(storage::GraphStore& graph) {
  return graph.layout() == storage::StorageLayout::kLayoutB;
}

std::optional<std::uint64_t> bookmarkedVertex(const query::PagingBookmark& bookmark) {
  if (bookmark.length != 10 || bookmark.text[0] != 'v' || bookmark.text[1] != 'b') {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | static_cast<unsigned char>(bookmark.text[2 + i]);
  return id;
}

class VertexScan final : public OutputStream {
 public:
  VertexScan(Traverser base, storage::StoreIteratorPtr<std::uint64_t> ids,
             const std::optional<std::string>& label)
      : base_(std::move(base)), ids_(std::move(ids)), label_(label) {}

  std::optional<LimitBounds> window;
  // Ids up to and including this one were delivered by an earlier page.
  std::optional<std::uint64_t> skipThrough;

  Result<std::optional<Traverser>> next(Frame& frame) override {
    storage::GraphStore& graph = frame.graph();
    for (;;) {
      if (window && offset_ >= window->high) return std::optional<Traverser>();
      auto next = ids_->next();
      if (!next) return fail(next.error());
      if (!next->has_value()) return std::optional<Traverser>();
      const std::uint64_t id = **next;
      if (candidates_++ % kGuardInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
      if (skipThrough && id <= *skipThrough) continue;

      std::string label;
      if (label_) {
        // A label scan names its label already.
        label = *label_;
      } else {
        auto vertex = graph.getVertex(frame.txn, id);
        // The scan just named this id: any failure here is a real one.
        if (!vertex) return fail(vertex.error());
        label = std::string(query::skipTextMarker(vertex->label));
      }
      if (window && offset_++ < window->low) continue;
      return std::optional<Traverser>(frame.derive(base_, vertexValue(id, std::move(label))));
    }
  }

 private:
  Traverser base_;
  storage::StoreIteratorPtr<std::uint64_t> ids_;
  const std::optional<std::string>& label_;
  std::uint64_t candidates_ = 0;
  std::int64_t offset_ = 0;
};

// The ids a scan named, read out before anything runs on them.
class IdSnapshot final : public storage::StoreIterator<std::uint64_t> {
 public:
  explicit IdSnapshot(std::vector<std::uint64_t> ids) : ids_(std::move(ids)) {}
  Result<std::optional<std::uint64_t>> next() override {
    if (at_ >= ids_.size()) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(ids_[at_++]);
  }

 private:
  std::vector<std::uint64_t> ids_;
  std::size_t at_ = 0;
};

// In a writing query the scan's ids are read out first: a scan that walked on while
// the query wrote would meet the query's own new vertices.
Result<storage::StoreIteratorPtr<std::uint64_t>> snapshotIds(
    Frame& frame, storage::StoreIteratorPtr<std::uint64_t> scan) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t read = 0;; ++read) {
    if (read % kGuardInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
    auto next = scan->next();
    if (!next) return fail(next.error());
    if (!next->has_value()) break;
    ids.push_back(**next);
  }
  return storage::StoreIteratorPtr<std::uint64_t>(std::make_unique<IdSnapshot>(std::move(ids)));
}

Result<void> scanVertices(StepCall& call, const SourceArguments& args) {
  Frame& frame = call.frame;
  storage::GraphStore& graph = frame.graph();
  auto opened = args.label ? graph.verticesByLabel(frame.txn, *args.label, nullptr)
                           : graph.vertices(frame.txn, nullptr);
  if (!opened) return fail(opened.error());
  if (frame.writeRun) {
    opened = snapshotIds(frame, std::move(*opened));
    if (!opened) return fail(opened.error());
  }
  auto scan = std::make_unique<VertexScan>(std::move(call.popped.traverser), std::move(*opened),
                                           args.label);
  std::uint64_t outputIndex = call.index + 1;

  const bool leading = frame.currentScope() == nullptr && call.index == 0;
  if (leading) {
    const bool paged = frame.options.pagingBookmark != nullptr && frame.emptyInput &&
                       keepsScannedElements(frame.traversal) && scanRunsInIdOrder(graph);
    if (paged) {
      frame.pageResumable = true;
      scan->skipThrough = bookmarkedVertex(*frame.options.pagingBookmark);
      // A limit or range after V is no element-keeping step, so a paged scan never
      // has a window to push down.
    } else if (call.index + 1 < call.steps.size()) {
      scan->window = parseLimitRange(call.steps[call.index + 1]);
      if (scan->window) outputIndex = call.index + 2;
    }
  }
  return frame.pushStream(std::move(scan), outputIndex);
}

}  // namespace

Result<std::unique_ptr<const query::StepArguments>> compileVertexSource(
    const query::CompiledStep& step) {
  auto out = std::make_unique<SourceArguments>();
  for (const auto& arg : step.step->args) {
    Result<void> added;
    if (arg.is(ValueKind::kString)) {
      out->label = arg.asString();
    } else if (const auto* list = arg.getIf<ValueKind::kList>()) {
      // Texts inside a list are neither ids nor a label.
      out->idMode = true;
      for (const auto& item : list->items) {
        added = appendId(item, out->ids);
        if (!added) break;
      }
    } else {
      added = appendId(arg, out->ids);
    }
    if (!added) {
      out->idError = added.error();
      break;
    }
  }
  if (!out->ids.empty()) out->idMode = true;
  return std::unique_ptr<const query::StepArguments>(std::move(out));
}

Result<void> vertexSourceStep(StepCall& call) {
  if (!call.frame.hasGraph()) return fail(Error::NoDatabaseSelected);
  const auto& args = call.compiled.argumentsAs<SourceArguments>();
  if (args.idError) return fail(*args.idError);
  if (args.idMode) return lookUpIds(call, args);
  return scanVertices(call, args);
}

}  // namespace korvane::exec::steps
