// The vertex source `V`: vertices by id, or a scan of every vertex (of one label when
// a text argument names it). A `limit` or `range` right after a leading scan is
// answered by the scan itself, and a paged scan continues after the vertex that
// ended the previous page.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exec/child_traversal.h"
#include "engine/exec/predicates.h"
#include "engine/exec/steps/handlers.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using query::GremlinValue;
using query::ValueKind;

namespace {

// Long scans test the shutdown flag and the clock once per this many candidates.
constexpr std::uint64_t kGuardInterval = 1024;

struct SourceArguments {
  std::vector<std::uint64_t> ids;
  // Ids were named, or a list was given (even an empty one): look up, never scan.
  bool idMode = false;
  // The last text argument; earlier ones are forgotten.
  const std::string* label = nullptr;
};

Result<void> appendId(const GremlinValue& value, std::vector<std::uint64_t>& ids) {
  switch (value.kind()) {
    case ValueKind::kInt:
      ids.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(value.asInt())));
      return {};
    case ValueKind::kLong: ids.push_back(static_cast<std::uint64_t>(value.asLong())); return {};
    case ValueKind::kDouble: {
      auto id = korvane::exec::graphIdFromDouble(value.asDouble());
      if (!id) return fail(id.error());
      ids.push_back(static_cast<std::uint64_t>(*id));
      return {};
    }
    case ValueKind::kVertex: ids.push_back(value.get<ValueKind::kVertex>().id); return {};
    default: return {};
  }
}

Result<SourceArguments> readArguments(const std::vector<GremlinValue>& args) {
  SourceArguments out;
  for (const auto& arg : args) {
    if (arg.is(ValueKind::kString)) {
      out.label = &arg.asString();
    } else if (const auto* list = arg.getIf<ValueKind::kList>()) {
      // Texts inside a list are neither ids nor a label.
      out.idMode = true;
      for (const auto& item : list->items) KORVANE_TRY_VOID(appendId(item, out.ids));
    } else {
      KORVANE_TRY_VOID(appendId(arg, out.ids));
    }
  }
  if (!out.ids.empty()) out.idMode = true;
  return out;
}

GremlinValue vertexValue(std::uint64_t id, std::string label) {
  query::Vertex vertex;
  vertex.id = id;
  vertex.label = std::move(label);
  return GremlinValue(std::move(vertex));
}

// A label argument is compared with the label as stored; a label stored with the
// text marker 01 00 00 00 is shown without it, whichever road found the vertex.
Result<void> emit(StepCall& call, GremlinValue vertex, std::uint64_t stepIndex) {
  return call.frame.push(korvane::exec::deriveTraverser(call.popped.traverser, std::move(vertex)),
                         stepIndex);
}

// The working list runs its last entry first: turning round what one pass pushed
// makes the vertices continue in the order they were found.
void continueInPushOrder(Frame& frame, std::size_t mark) {
  std::reverse(frame.workList.begin() + static_cast<std::ptrdiff_t>(mark), frame.workList.end());
}

Result<void> lookUpIds(StepCall& call, const SourceArguments& args) {
  Frame& frame = call.frame;
  storage::GraphStore& graph = frame.graph();
  const std::size_t mark = frame.workList.size();
  for (std::uint64_t id : args.ids) {
    auto vertex = graph.getVertex(frame.txn, id);
    if (!vertex) {
      // An id without a vertex is the ordinary case; a read that failed is not.
      if (vertex.error() == Error::NotFound) continue;
      return fail(vertex.error());
    }
    if (args.label != nullptr && vertex->label != *args.label) continue;
    std::string label(query::skipTextMarker(vertex->label));
    KORVANE_TRY_VOID(emit(call, vertexValue(id, std::move(label)), call.index + 1));
  }
  continueInPushOrder(frame, mark);
  return {};
}

// ---------------------------------------------------------------------------------
// Paging. A page may end early only where the next request can continue it: the
// results must be the scanned vertices themselves, in scan order, so the page's
// last vertex (the bookmark the frame writes) says where to continue. That holds
// when `V` starts the traversal and every later step only keeps or drops the vertex
// it is given, each on its own.

constexpr std::array<std::string_view, 17> kElementKeepingSteps = {
    "has",      "hasLabel", "hasId",  "hasKey",     "hasNot",     "hasValue",
    "is",       "where",    "filter", "and",        "or",         "not",
    "identity", "__",       "as",     "simplePath", "cyclicPath",
};

bool keepsScannedElements(std::span<const query::Step> steps) {
  for (std::size_t i = 1; i < steps.size(); ++i) {
    if (std::find(kElementKeepingSteps.begin(), kElementKeepingSteps.end(), steps[i].name) ==
        kElementKeepingSteps.end()) {
      return false;
    }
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

// A paged scan pushes a batch of vertices and then itself again, below them, to
// scan on once the batch has run; the page cut drops that entry when the page is
// full, so a page never scans much further than it needs. The entry carries where
// the scan stopped and the size of the next batch, as a list [last id, batch].
GremlinValue continuationValue(std::uint64_t lastId, std::uint64_t batch) {
  return GremlinValue::ofList({GremlinValue::ofLong(static_cast<std::int64_t>(lastId)),
                               GremlinValue::ofLong(static_cast<std::int64_t>(batch))});
}

struct Continuation {
  std::uint64_t lastId = 0;
  std::uint64_t batch = 0;
};

std::optional<Continuation> readContinuation(const GremlinValue& value) {
  const auto* list = value.getIf<ValueKind::kList>();
  if (list == nullptr || list->items.size() != 2 || !list->items[0].is(ValueKind::kLong) ||
      !list->items[1].is(ValueKind::kLong)) {
    return std::nullopt;
  }
  return Continuation{static_cast<std::uint64_t>(list->items[0].asLong()),
                      static_cast<std::uint64_t>(list->items[1].asLong())};
}

struct ScanPlan {
  std::optional<korvane::exec::LimitBounds> window;
  // Where the emitted vertices continue: past a pushed-down limit or range.
  std::uint64_t outputIndex = 0;
  // Ids up to and including this one were delivered by earlier pages or batches.
  std::optional<std::uint64_t> skipThrough;
  // Vertices to push before scanning on in a later pass; 0: the whole scan at once.
  std::uint64_t batch = 0;
  std::uint64_t nextBatch = 0;
};

ScanPlan planScan(StepCall& call) {
  Frame& frame = call.frame;
  ScanPlan plan;
  plan.outputIndex = call.index + 1;
  const bool leading =
      call.popped.scopeSteps == nullptr && !call.popped.hasResume && call.index == 0;
  if (!leading) return plan;

  const bool paged = frame.options.pagingBookmark != nullptr && frame.emptyInput &&
                     keepsScannedElements(frame.steps) && scanRunsInIdOrder(frame.graph());
  if (paged) {
    frame.pageResumable = true;
    const std::uint64_t first = std::max<std::uint64_t>(frame.options.pageSize, 1);
    // Batches double while filters keep dropping vertices, so a sparse match costs
    // few re-scans; they stay well inside the pending bound.
    const std::uint64_t largest = std::max(first, frame.options.maxPendingStates / 2);
    if (auto resumed = readContinuation(call.popped.traverser.value)) {
      plan.skipThrough = resumed->lastId;
      plan.batch = std::max<std::uint64_t>(resumed->batch, 1);
    } else {
      plan.skipThrough = bookmarkedVertex(*frame.options.pagingBookmark);
      plan.batch = first;
    }
    plan.nextBatch = plan.batch > largest / 2 ? largest : plan.batch * 2;
    // A limit or range after V is no element-keeping step, so a paged scan never has
    // a window to push down.
    return plan;
  }

  if (call.index + 1 < call.steps.size()) {
    plan.window = korvane::exec::parseLimitRange(call.steps[call.index + 1]);
    if (plan.window) plan.outputIndex = call.index + 2;
  }
  return plan;
}

Result<void> scanVertices(StepCall& call, const SourceArguments& args) {
  Frame& frame = call.frame;
  storage::GraphStore& graph = frame.graph();
  const ScanPlan plan = planScan(call);
  // A continuation entry stands for the traversal's start, which has no value.
  if (plan.batch != 0) call.popped.traverser = query::newTraverser(GremlinValue::null());

  auto opened = graph.vertices(frame.txn, nullptr);
  if (!opened) return fail(opened.error());
  storage::StoreIterator<std::uint64_t>& scan = **opened;

  const std::size_t mark = frame.workList.size();
  std::uint64_t candidates = 0;
  std::int64_t offset = 0;
  std::uint64_t emitted = 0;
  std::optional<std::uint64_t> stoppedAt;
  for (;;) {
    auto next = scan.next();
    if (!next) return fail(next.error());
    if (!next->has_value()) break;
    const std::uint64_t id = **next;

    KORVANE_TRY_VOID(frame.checkPendingBound());
    if (candidates % kGuardInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
    ++candidates;
    if (plan.skipThrough && id <= *plan.skipThrough) continue;

    auto vertex = graph.getVertex(frame.txn, id);
    // The scan just named this id: any failure here is a real one.
    if (!vertex) return fail(vertex.error());
    if (args.label != nullptr && vertex->label != *args.label) continue;
    if (plan.window && offset++ < plan.window->low) continue;

    std::string label(query::skipTextMarker(vertex->label));
    KORVANE_TRY_VOID(emit(call, vertexValue(id, std::move(label)), plan.outputIndex));
    ++emitted;
    if (plan.window && offset >= plan.window->high) break;
    if (plan.batch != 0 && emitted >= plan.batch) {
      stoppedAt = id;
      break;
    }
  }
  if (stoppedAt) {
    KORVANE_TRY_VOID(
        frame.push(query::newTraverser(continuationValue(*stoppedAt, plan.nextBatch)), call.index));
  }
  continueInPushOrder(frame, mark);
  return {};
}

}  // namespace

Result<void> vertexSourceStep(StepCall& call) {
  if (!call.frame.hasGraph()) return fail(Error::NoDatabaseSelected);
  auto args = readArguments(call.step.args);
  if (!args) return fail(args.error());
  if (args->idMode) return lookUpIds(call, *args);
  return scanVertices(call, *args);
}

}  // namespace korvane::exec::steps
