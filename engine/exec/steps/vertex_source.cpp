// The vertex source `V`: vertices by id, or a scan. A scan is a stream: it hands out
// one vertex each time its entry is popped, so the working list never holds more
// than the traversal's real fan-out.
//
// A scan runs what the pass fuse_vertex_source (exec/passes/vertex_source_fusion.h)
// decided when the traversal was compiled: the hasLabel and has steps it took are
// answered by the road it names (a label scan; a key's index, or a scan testing each
// vertex with a warning once per key and run; several indexes intersected), the text
// tests after them are tested on each vertex the road yields (not in a profiled run,
// which times them as steps), a last count only counts, and a limit or range after a
// leading source ends the scan. What the store holds is asked here, when the scan
// opens: whether a key's index serves a condition, whether lookups narrow to a label.
// A paged scan resumes just after the vertex that ended the previous page.

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/checked_math.h"
#include "base/clock.h"
#include "engine/exec/passes/vertex_source_fusion.h"
#include "engine/exec/predicates.h"
#include "engine/exec/scan_log.h"
#include "engine/exec/source_ids.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/reducers.h"
#include "engine/exec/steps/source_arguments.h"
#include "engine/storage/index_probe.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using exec::Traverser;
using storage::PredicateKind;
using storage::PropertyValue;
using values::GremlinValue;
using values::ValueKind;

namespace {

// Long scans test the shutdown flag and the clock once per this many candidates.
constexpr std::uint64_t kGuardInterval = 1024;
// The most ids one indexed condition may hold for an intersection; a condition that
// matches more is tested per vertex instead.
constexpr std::size_t kMaxIdList = std::size_t{1} << 22;
// Above this many intersected ids, a fused label is answered by intersecting with
// the label's ids rather than by reading each vertex.
constexpr std::size_t kLabelListThreshold = 1024;

GremlinValue vertexValue(std::uint64_t id, std::string label) {
  values::Vertex vertex;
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
    std::string label(values::skipTextMarker(vertex->label));
    found.push_back(frame.derive(call.popped.traverser, vertexValue(id, std::move(label))));
  }
  // The working list runs its last entry first: pushed last first, the vertices
  // continue in the order they were named.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    KORVANE_TRY_VOID(frame.push(std::move(*it), call.index + 1));
  }
  return {};
}

// One condition of the fused steps, with the run's reader of its key.
struct Condition : passes::SourceCondition {
  explicit Condition(const passes::SourceCondition& of) : passes::SourceCondition(of) {}
  // The query's reader of `key`, looked up once per road (null: the store has none).
  storage::VertexPropertyReader* reader = nullptr;
  bool readerResolved = false;

  bool satisfiedBy(const PropertyValue& stored) const {
    if (predicate) return matchesPredicateValue(*predicate, stored);
    return propertyEqualsValue(stored, *test);
  }
};

using passes::SourceFusion;
using passes::SourceRoad;

// ---------------------------------------------------------------------------------
// The candidate stream every road shares.

// What a road yields: the ids of matching vertices, with the label when known.
struct Match {
  std::uint64_t id = 0;
  std::optional<std::string> label;
};

struct Trace {
  bool multi = false;
  std::string label;
  std::int64_t startNanos = 0;
  std::uint64_t candidates = 0;
  std::uint64_t checks = 0;
  std::uint64_t matched = 0;
};

// The trace of one scan. Moving it hands it over: only the road that ends up running
// the scan logs it, never a road it was moved out of.
struct TraceSlot : std::optional<Trace> {
  TraceSlot() = default;
  TraceSlot(TraceSlot&& other) noexcept
      : std::optional<Trace>(
            std::exchange(static_cast<std::optional<Trace>&>(other), std::nullopt)) {}
  TraceSlot& operator=(TraceSlot&& other) noexcept {
    std::optional<Trace>::operator=(
        std::exchange(static_cast<std::optional<Trace>&>(other), std::nullopt));
    return *this;
  }
};

// The vertices one source reads, by the road it took (a scan, a label scan, index
// rows), and the tests each must still pass.
class SourceCandidates {
 public:
  storage::StoreIteratorPtr<std::uint64_t> ids;
  // Where a resumed scan continues; the store keeps its position here as it goes.
  std::unique_ptr<storage::ScanBookmark> bookmark;
  // The label every candidate has (a label scan): no vertex read for it.
  std::optional<std::string> knownLabel;
  // Labels a vertex must have (the fused label, V's own label argument).
  std::vector<std::string> labels;
  std::vector<Condition> tests;
  // Tests made after the road's own, outside its trace.
  std::vector<Condition> textTests;
  // Emitting needs each vertex's label; a count does not.
  bool needLabel = true;
  bool idOrdered = false;
  TraceSlot trace;

  SourceCandidates() = default;
  SourceCandidates(SourceCandidates&&) = default;
  SourceCandidates& operator=(SourceCandidates&&) = default;
  ~SourceCandidates() {
    if (!trace) return;
    const std::int64_t elapsed = (monotonicNanos() - trace->startNanos) / 1'000'000;
    if (trace->multi) {
      logSourceScanMulti(trace->label, trace->candidates, trace->checks, trace->matched, elapsed);
    } else {
      logSourceScanSingle(trace->label, trace->candidates, trace->checks, trace->matched, elapsed);
    }
  }

  void startTrace(bool multi, std::string label) {
    if (!sourceScanTraceOn()) return;
    trace.emplace();
    trace->multi = multi;
    trace->label = std::move(label);
    trace->startNanos = monotonicNanos();
  }

  Result<std::optional<Match>> next(Frame& frame) {
    storage::GraphStore& graph = frame.graph();
    for (;;) {
      if (guarded_++ % kGuardInterval == 0) {
        KORVANE_TRY_VOID(frame.checkPendingBound());
        KORVANE_TRY_VOID(frame.checkLimits());
      }
      auto pulled = ids->next();
      if (!pulled) return fail(pulled.error());
      if (!pulled->has_value()) return std::optional<Match>();
      Match match{**pulled, knownLabel};
      if (trace) ++trace->candidates;
      if (skipThrough && match.id <= *skipThrough) continue;
      if (!match.label && (needLabel || !labels.empty())) {
        auto vertex = graph.getVertex(frame.txn, match.id);
        if (!vertex) {
          // A stale index row names a vertex that is gone.
          if (vertex.error() == Error::NotFound && !fromScan) continue;
          return fail(vertex.error());
        }
        match.label = std::string(values::skipTextMarker(vertex->label));
      }
      if (!labelsMatch(match)) continue;
      Result<bool> passed = passesTests(frame, match.id, tests, trace.has_value());
      if (!passed) return fail(passed.error());
      if (!*passed) continue;
      if (trace) ++trace->matched;
      passed = passesTests(frame, match.id, textTests, false);
      if (!passed) return fail(passed.error());
      if (!*passed) continue;
      return std::optional<Match>(std::move(match));
    }
  }

  // Ids up to this one were delivered by an earlier page (a road without a store
  // bookmark skips them itself).
  std::optional<std::uint64_t> skipThrough;
  // The ids come from a scan of existing vertices, so a missing one is a fault.
  bool fromScan = true;

 private:
  bool labelsMatch(const Match& match) const {
    for (const auto& label : labels) {
      if (*match.label != label) return false;
    }
    return true;
  }

  Result<bool> passesTests(Frame& frame, std::uint64_t id, std::vector<Condition>& conditions,
                           bool traced) {
    for (auto& condition : conditions) {
      if (traced) ++trace->checks;
      if (!condition.readerResolved) {
        auto reader = frame.propertyReader(condition.key);
        if (!reader) return fail(reader.error());
        condition.reader = *reader;
        condition.readerResolved = true;
      }
      Result<std::optional<PropertyValue>> stored =
          condition.reader != nullptr
              ? condition.reader->read(id)
              : frame.graph().getVertexProperty(frame.txn, id, condition.key);
      if (!stored) return fail(stored.error());
      if (!*stored || !condition.satisfiedBy(**stored)) return false;
    }
    return true;
  }

  std::uint64_t guarded_ = 0;
};

// The ids an iterator names, sorted; none when there are more than `cap`.
Result<std::optional<std::vector<std::uint64_t>>> drainSorted(
    Frame& frame, storage::StoreIterator<std::uint64_t>& ids, std::size_t cap) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t read = 0;; ++read) {
    if (read % kGuardInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
    auto next = ids.next();
    if (!next) return fail(next.error());
    if (!next->has_value()) break;
    if (out.size() >= cap) return std::optional<std::vector<std::uint64_t>>();
    out.push_back(**next);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return std::optional<std::vector<std::uint64_t>>(std::move(out));
}

// The ids a scan named, read out before anything runs on them.
storage::StoreIteratorPtr<std::uint64_t> idList(std::vector<std::uint64_t> ids) {
  return storage::listIterator(std::move(ids));
}

// In a writing query the scan's ids are read out first: a scan that walked on while
// the query wrote would meet the query's own new vertices.
Result<void> snapshotIds(Frame& frame, SourceCandidates& road) {
  std::vector<std::uint64_t> ids;
  for (std::uint64_t read = 0;; ++read) {
    if (read % kGuardInterval == 0) KORVANE_TRY_VOID(frame.checkLimits());
    auto next = road.ids->next();
    if (!next) return fail(next.error());
    if (!next->has_value()) break;
    ids.push_back(**next);
  }
  road.ids = idList(std::move(ids));
  return {};
}

// ---------------------------------------------------------------------------------
// Paging. A page may end early only where the next request can continue it: the
// results must be the scanned vertices themselves, in ascending id order, so the
// page's last vertex (the bookmark the frame writes) says where to continue. That
// holds when `V` starts the traversal and every later step only keeps or drops the
// vertex it is given, each on its own.

bool keepsScannedElements(const gremlin::CompiledTraversal& traversal) {
  for (std::size_t i = 1; i < traversal.size(); ++i) {
    const gremlin::StepInfo* info = traversal[i].info;
    if (info == nullptr || !info->facts.keepsElement) return false;
  }
  return true;
}

// How the scan was asked to run.
struct ScanSetup {
  bool paged = false;
  std::optional<std::uint64_t> resumeAfter;
};

// A scan of every vertex, or of one label, resuming after the bookmarked vertex.
Result<SourceCandidates> scanRoad(Frame& frame, const std::optional<std::string>& label,
                                  const ScanSetup& setup) {
  SourceCandidates road;
  storage::GraphStore& graph = frame.graph();
  if (setup.resumeAfter) {
    road.bookmark = std::make_unique<storage::ScanBookmark>(
        storage::ScanBookmark::afterVertex(*setup.resumeAfter));
  }
  auto opened = label ? graph.verticesByLabel(frame.txn, *label, road.bookmark.get())
                      : graph.vertices(frame.txn, road.bookmark.get());
  if (!opened) return fail(opened.error());
  road.ids = std::move(*opened);
  road.knownLabel = label;
  road.idOrdered = storage::vertexScansResumeAfterId(graph);
  return road;
}

void requireLabel(SourceCandidates& road, const std::optional<std::string>& label) {
  if (!label) return;
  if (road.knownLabel && *road.knownLabel == *label) return;
  road.labels.push_back(*label);
}

// Whether index lookups can keep to the vertices of one label by themselves.
bool labelledLookups(Frame& frame, const std::optional<std::string>& label) {
  return storage::indexNarrowsToLabel(frame.graph(), label);
}

// The ids of one indexed condition (only those of `label` when the store can narrow
// its lookup so: see labelledLookups); none when the key has no index.
Result<std::optional<storage::StoreIteratorPtr<std::uint64_t>>> indexLookup(
    Frame& frame, const passes::SourceCondition& condition,
    const std::optional<std::string>& label = {}) {
  using Found = std::optional<storage::StoreIteratorPtr<std::uint64_t>>;
  if (!condition.kind) return Found();
  storage::IndexProbeQuery query;
  query.key = condition.key;
  query.predicate = *condition.kind;
  query.value = &condition.first;
  query.upper = condition.second ? &*condition.second : nullptr;
  query.label = label;
  auto found = storage::probePropertyIndex(frame.graph(), frame.txn, query);
  if (!found) return fail(found.error());
  if (!*found) return Found();
  return Found(std::move((*found)->ids));
}

// A road fed by an index: labels read per vertex, stale rows skipped.
SourceCandidates indexRoad(storage::StoreIteratorPtr<std::uint64_t> ids, bool idOrdered) {
  SourceCandidates road;
  road.ids = std::move(ids);
  road.idOrdered = idOrdered;
  road.fromScan = false;
  return road;
}

// One condition and nothing else.
Result<SourceCandidates> singleConditionRoad(Frame& frame, const SourceFusion& fusion,
                                             const SourceArguments& args, const ScanSetup& setup) {
  const passes::SourceCondition& condition = *fusion.first;
  auto found = indexLookup(frame, condition);
  if (!found) return fail(found.error());
  if (*found) {
    SourceCandidates road;
    if (setup.paged) {
      // Pages continue by id: the index's ids in ascending order.
      auto sorted = drainSorted(frame, ***found, kMaxIdList);
      if (!sorted) return fail(sorted.error());
      if (*sorted) {
        road = indexRoad(idList(std::move(**sorted)), true);
        road.skipThrough = setup.resumeAfter;
      } else {
        auto again = indexLookup(frame, condition);
        if (!again) return fail(again.error());
        road = indexRoad(std::move(**again), false);
      }
    } else {
      road = indexRoad(std::move(**found), false);
    }
    requireLabel(road, args.label);
    return road;
  }
  if (frame.state.warnedKeys.insert(condition.key).second) warnNoPropertyIndex(condition.key);
  auto road = scanRoad(frame, args.label, setup);
  if (!road) return fail(road.error());
  road->tests.emplace_back(condition);
  road->startTrace(false, args.label.value_or(""));
  return road;
}

// Several conditions, or one with a label found after it.
Result<SourceCandidates> multiConditionRoad(Frame& frame, const SourceFusion& fusion,
                                            const SourceArguments& args, const ScanSetup& setup) {
  std::vector<const passes::SourceCondition*> combined;
  if (fusion.first) combined.push_back(&*fusion.first);
  for (const auto& condition : fusion.more) combined.push_back(&condition);

  const auto& effective = fusion.effectiveLabel();
  // Lookups narrowed to the label leave no label to test or intersect with.
  const bool narrowed = labelledLookups(frame, effective);
  if (narrowed && combined.size() == 1 && !setup.paged) {
    // A label and one indexed condition: the label's index rows are the answer, taken
    // as they come (a count never holds them).
    auto found = indexLookup(frame, *combined.front(), effective);
    if (!found) return fail(found.error());
    if (*found) {
      SourceCandidates road = indexRoad(std::move(**found), false);
      road.knownLabel = effective;
      requireLabel(road, args.label);
      return road;
    }
  }
  std::optional<std::vector<std::uint64_t>> running;
  std::vector<Condition> residual;
  for (const passes::SourceCondition* condition : combined) {
    auto found = indexLookup(frame, *condition, effective);
    if (!found) return fail(found.error());
    std::optional<std::vector<std::uint64_t>> list;
    if (*found) {
      auto drained = drainSorted(frame, ***found, kMaxIdList);
      if (!drained) return fail(drained.error());
      list = std::move(*drained);
    }
    if (!list) {
      residual.emplace_back(*condition);
      continue;
    }
    if (!running) {
      running = std::move(list);
      continue;
    }
    std::vector<std::uint64_t> both;
    std::set_intersection(running->begin(), running->end(), list->begin(), list->end(),
                          std::back_inserter(both));
    running = std::move(both);
  }

  std::optional<std::string> labelOfAll;
  if (running && narrowed) labelOfAll = effective;
  if (running && effective && !narrowed && running->size() > kLabelListThreshold) {
    // Many candidates: intersecting with the label's ids beats reading each vertex's
    // label, and then every id left has the label.
    auto opened = frame.graph().verticesByLabel(frame.txn, *effective, nullptr);
    if (!opened) return fail(opened.error());
    auto labelIds = drainSorted(frame, **opened, kMaxIdList);
    if (!labelIds) return fail(labelIds.error());
    if (*labelIds) {
      std::vector<std::uint64_t> both;
      std::set_intersection(running->begin(), running->end(), (*labelIds)->begin(),
                            (*labelIds)->end(), std::back_inserter(both));
      running = std::move(both);
      labelOfAll = effective;
    }
  }
  if (running) {
    SourceCandidates road = indexRoad(idList(std::move(*running)), true);
    road.knownLabel = std::move(labelOfAll);
    road.skipThrough = setup.resumeAfter;
    road.tests = std::move(residual);
    requireLabel(road, effective);
    requireLabel(road, args.label);
    return road;
  }
  for (const passes::SourceCondition* condition : combined) {
    frame.state.warnedKeys.insert(condition->key);
  }
  const std::optional<std::string>& scanLabel = effective ? effective : args.label;
  auto road = scanRoad(frame, scanLabel, setup);
  if (!road) return fail(road.error());
  requireLabel(*road, effective);
  requireLabel(*road, args.label);
  road->tests = std::move(residual);
  road->startTrace(true, scanLabel.value_or(""));
  return road;
}

Result<SourceCandidates> openSourceCandidates(Frame& frame, const SourceFusion& fusion,
                                              const SourceArguments& args, const ScanSetup& setup) {
  switch (fusion.road) {
    case SourceRoad::kIds:
    case SourceRoad::kScan: return scanRoad(frame, args.label, setup);
    case SourceRoad::kLabelScan: {
      auto road = scanRoad(frame, fusion.firstLabel, setup);
      if (!road) return fail(road.error());
      requireLabel(*road, args.label);
      return road;
    }
    case SourceRoad::kSingleCondition: return singleConditionRoad(frame, fusion, args, setup);
    case SourceRoad::kMultiCondition: break;
  }
  return multiConditionRoad(frame, fusion, args, setup);
}

class VertexScan final : public OutputStream {
 public:
  VertexScan(Traverser base, SourceCandidates road)
      : base_(std::move(base)), road_(std::move(road)) {}

  std::optional<LimitBounds> window;

  Result<std::optional<Traverser>> next(Frame& frame) override {
    for (;;) {
      if (window && offset_ >= window->high) return std::optional<Traverser>();
      auto match = road_.next(frame);
      if (!match) return fail(match.error());
      if (!*match) return std::optional<Traverser>();
      if (window && offset_++ < window->low) continue;
      return std::optional<Traverser>(
          frame.derive(base_, vertexValue((*match)->id, std::move(*(*match)->label))));
    }
  }

 private:
  Traverser base_;
  SourceCandidates road_;
  std::int64_t offset_ = 0;
};

Result<void> countRoad(StepCall& call, SourceCandidates& road, std::uint64_t countIndex) {
  road.needLabel = false;
  std::uint64_t matched = 0;
  if (road.tests.empty() && road.labels.empty() && !road.trace && !road.skipThrough) {
    // Every id counts: count them as they come.
    for (;; ++matched) {
      if (matched % kGuardInterval == 0) {
        KORVANE_TRY_VOID(call.frame.checkLimits());
      }
      auto next = road.ids->next();
      if (!next) return fail(next.error());
      if (!next->has_value()) break;
    }
  } else {
    for (;;) {
      auto match = road.next(call.frame);
      if (!match) return fail(match.error());
      if (!*match) break;
      ++matched;
    }
  }
  auto& reducer = call.frame.parked<CountReducer>(call.traversal[countIndex]);
  reducer.mark(countIndex);
  auto total = checkedMul<std::uint64_t>(matched, call.popped.traverser.bulk);
  if (!total) return fail(total.error());
  return reducer.add(*total);
}

// The record of a V step compiled without the passes (a stand-in list of a test):
// a plain scan, every later step run as written.
const SourceFusion& plainScan() {
  static const SourceFusion plain;
  return plain;
}

Result<void> scanVertices(StepCall& call, const SourceArguments& args) {
  Frame& frame = call.frame;
  storage::GraphStore& graph = frame.graph();
  const SourceFusion* marked = call.compiled.rewriteAs<SourceFusion>();
  const SourceFusion& fusion = marked != nullptr ? *marked : plainScan();
  const bool profiled = frame.state.profileEnabled;
  const std::uint64_t after = call.index + 1 + fusion.answered(profiled);

  const bool leading = frame.currentScope() == nullptr && call.index == 0;
  ScanSetup setup;
  setup.paged = leading && frame.options.pagingBookmark != nullptr && frame.emptyInput &&
                keepsScannedElements(frame.traversal) && storage::vertexScansResumeAfterId(graph);
  if (setup.paged) setup.resumeAfter = frame.options.pagingBookmark->vertexResumedAfter();

  auto road = openSourceCandidates(frame, fusion, args, setup);
  if (!road) return fail(road.error());
  if (!profiled) {
    for (const auto& test : fusion.textTests) road->textTests.emplace_back(test);
  }
  if (frame.writeRun) KORVANE_TRY_VOID(snapshotIds(frame, *road));

  if (fusion.countIndex && !setup.paged) return countRoad(call, *road, *fusion.countIndex);
  // A page may end early only on a road in id order (each page continues after the
  // previous one's last vertex); any other road gives its whole result.
  if (setup.paged) frame.pageResumable = road->idOrdered;
  auto scan = std::make_unique<VertexScan>(std::move(call.popped.traverser), std::move(*road));
  std::uint64_t outputIndex = after;
  // A limit or range after V is no element-keeping step, so a paged scan never has
  // a window to push down; a profiled run times its text tests, so none follows them.
  if (leading && !setup.paged && (!profiled || fusion.textTests.empty())) {
    scan->window = fusion.window;
    if (scan->window) ++outputIndex;
  }
  return frame.pushStream(std::move(scan), outputIndex);
}

}  // namespace

Result<std::unique_ptr<const gremlin::StepArguments>> compileVertexSource(
    const gremlin::CompiledStep& step) {
  auto out = std::make_unique<SourceArguments>();
  static_cast<SourceIds&>(*out) = readSourceIds(step.step->args, ValueKind::kVertex, true);
  return std::unique_ptr<const gremlin::StepArguments>(std::move(out));
}

Result<void> vertexSourceStep(StepCall& call) {
  KORVANE_TRY_VOID(call.frame.requireGraph());
  const auto& args = call.compiled.argumentsAs<SourceArguments>();
  if (args.idError) return fail(*args.idError);
  if (args.idMode) return lookUpIds(call, args);
  return scanVertices(call, args);
}

}  // namespace korvane::exec::steps
