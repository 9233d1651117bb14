// The vertex source `V`: vertices by id, or a scan. A scan is a stream: it hands out
// one vertex each time its entry is popped, so the working list never holds more
// than the traversal's real fan-out.
//
// A scan answers the filters right after it itself (fused source scans): a run of
// hasLabel and has steps becomes the cheapest store access there is, and those
// steps never run:
//   - one hasLabel: a scan of that label's ids (no vertex read for a count);
//   - one has: the property index, when the key has one; otherwise a scan testing
//     each vertex (with a warning, once per key and run);
//   - several conditions: the id lists of every indexed condition, intersected, with
//     the other conditions tested per vertex; without any index a scan testing each.
// (step_roads.h names these roads for the run entry's chooser.) A label argument of V
// applies on every road. A count right after the fused steps
// only counts; a limit or range there is answered by the scan; a paged scan resumes
// just after the vertex that ended the previous page.
//
// Text tests no index answers (has(key, containing('x')) and the like) end the run of
// fused steps; those that follow it directly are still answered by the scan, tested on
// each vertex the road yields, so a vertex that fails them costs no traverser. They
// change nothing else: neither the road, the warning and trace nor the count fusion,
// and they run as steps when the run is profiled.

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
#include "engine/exec/predicates.h"
#include "engine/exec/scan_log.h"
#include "engine/exec/source_ids.h"
#include "engine/exec/step_shapes.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/reducers.h"
#include "engine/exec/steps/step_roads.h"
#include "engine/gremlin/step_id.h"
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

struct SourceArguments final : gremlin::StepArguments, SourceIds {};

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

// ---------------------------------------------------------------------------------
// Recognising the fused steps.

// One property condition of a fused has step.
struct Condition {
  std::string key;
  // The value or predicate as written; every per-vertex test uses it.
  const GremlinValue* test = nullptr;
  std::optional<values::Predicate> predicate;
  // The index lookup it stands for; none when no index can answer it exactly.
  std::optional<PredicateKind> kind;
  PropertyValue first;
  std::optional<PropertyValue> second;
  // The query's reader of `key`, looked up once per road (null: the store has none).
  storage::VertexPropertyReader* reader = nullptr;
  bool readerResolved = false;

  bool satisfiedBy(const PropertyValue& stored) const {
    if (predicate) return matchesPredicateValue(*predicate, stored);
    return propertyEqualsValue(stored, *test);
  }
};

// The condition of has(key, value); none when the step cannot be fused (it then runs
// as an ordinary step).
std::optional<Condition> conditionOf(const values::Step& step) {
  if (gremlin::stepId(step.name) != gremlin::StepId::kHas || step.args.size() != 2 ||
      !step.args[0].is(ValueKind::kString)) {
    return std::nullopt;
  }
  Condition condition;
  condition.key = step.args[0].asString();
  // has('label', x) tests the label, not a property.
  if (condition.key == "label") return std::nullopt;
  const GremlinValue& value = step.args[1];
  condition.test = &value;
  if (const auto* predicate = value.getIf<ValueKind::kPredicate>()) {
    auto kind = predicateByName(predicate->name);
    if (!kind || predicate->args.empty()) return std::nullopt;
    switch (*kind) {
      case PredicateKind::kEq:
      case PredicateKind::kNeq:
      case PredicateKind::kGt:
      case PredicateKind::kGte:
      case PredicateKind::kLt:
      case PredicateKind::kLte:
      case PredicateKind::kStartingWith:
      case PredicateKind::kContainingIgnoreCase: break;
      case PredicateKind::kInside:
      case PredicateKind::kBetween:
        if (predicate->args.size() < 2) return std::nullopt;
        break;
      default: return std::nullopt;
    }
    condition.predicate = *predicate;
    auto rangeable = [&](const GremlinValue& bound) {
      return indexComparesExactly(bound, *kind == PredicateKind::kEq);
    };
    const bool exact = rangeable(predicate->args[0]) &&
                       (predicate->args.size() < 2 || rangeable(predicate->args[1]));
    // neq is no range an index serves.
    if (exact && *kind != PredicateKind::kNeq) {
      condition.kind = kind;
      condition.first = propertyLookupKey(predicate->args[0]);
      if (predicate->args.size() >= 2) condition.second = propertyLookupKey(predicate->args[1]);
    }
    return condition;
  }
  // A chain of predicates (gt(1).and(lt(5))) or any other traversal runs as a step.
  if (value.is(ValueKind::kBytecode)) return std::nullopt;
  if (indexComparesExactly(value, true)) {
    condition.kind = PredicateKind::kEq;
    condition.first = propertyLookupKey(value);
  }
  return condition;
}

// The condition of has(key, <text test>('x')) for a test no index answers; none for
// any other step.
std::optional<Condition> textTestOf(const values::Step& step) {
  if (gremlin::stepId(step.name) != gremlin::StepId::kHas || step.args.size() != 2 ||
      !step.args[0].is(ValueKind::kString)) {
    return std::nullopt;
  }
  const auto* predicate = step.args[1].getIf<ValueKind::kPredicate>();
  if (predicate == nullptr || predicate->args.size() != 1 ||
      !predicate->args[0].is(ValueKind::kString) || step.args[0].asString() == "label") {
    return std::nullopt;
  }
  switch (predicateByName(predicate->name).value_or(PredicateKind::kAnd)) {
    case PredicateKind::kEndingWith:
    case PredicateKind::kContaining:
    case PredicateKind::kNotStartingWith:
    case PredicateKind::kNotEndingWith:
    case PredicateKind::kNotContaining: break;
    default: return std::nullopt;
  }
  Condition condition;
  condition.key = step.args[0].asString();
  condition.test = &step.args[1];
  condition.predicate = *predicate;
  return condition;
}

std::optional<std::string> singleLabelOf(const values::Step& step) {
  const std::string* label = singleTextLabel(step);
  if (label == nullptr) return std::nullopt;
  return *label;
}

struct Fusion {
  std::optional<std::string> firstLabel;
  std::optional<std::string> laterLabel;
  std::optional<Condition> first;
  std::vector<Condition> more;
  std::size_t fused = 0;
  // The text tests right after the fused steps, answered by the scan as well.
  std::vector<Condition> textTests;

  bool any() const { return firstLabel || first; }
  const std::optional<std::string>& effectiveLabel() const {
    return firstLabel ? firstLabel : laterLabel;
  }
};

// The text tests from `at` on.
void takeTextTests(std::span<const values::Step> steps, std::size_t at, Fusion& out) {
  for (; at < steps.size(); ++at) {
    auto test = textTestOf(steps[at]);
    if (!test) return;
    out.textTests.push_back(std::move(*test));
  }
}

Fusion recognise(std::span<const values::Step> steps, std::size_t index, bool withTextTests) {
  Fusion out;
  std::size_t at = index + 1;
  if (at >= steps.size()) return out;
  if (auto label = singleLabelOf(steps[at])) {
    out.firstLabel = std::move(label);
  } else if (auto condition = conditionOf(steps[at])) {
    out.first = std::move(condition);
  } else {
    if (withTextTests) takeTextTests(steps, at, out);
    return out;
  }
  for (++at; at < steps.size(); ++at) {
    if (!out.firstLabel && !out.laterLabel) {
      if (auto label = singleLabelOf(steps[at])) {
        out.laterLabel = std::move(label);
        continue;
      }
    }
    auto condition = conditionOf(steps[at]);
    if (!condition) break;
    out.more.push_back(std::move(*condition));
  }
  out.fused = at - index - 1;
  if (withTextTests) takeTextTests(steps, at, out);
  return out;
}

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
    Frame& frame, const Condition& condition, const std::optional<std::string>& label = {}) {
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
Result<SourceCandidates> singleConditionRoad(Frame& frame, const Fusion& fusion,
                                             const SourceArguments& args, const ScanSetup& setup) {
  const Condition& condition = *fusion.first;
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
  road->tests.push_back(condition);
  road->startTrace(false, args.label.value_or(""));
  return road;
}

// Several conditions, or one with a label found after it.
Result<SourceCandidates> multiConditionRoad(Frame& frame, const Fusion& fusion,
                                            const SourceArguments& args, const ScanSetup& setup) {
  std::vector<const Condition*> combined;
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
  for (const Condition* condition : combined) {
    auto found = indexLookup(frame, *condition, effective);
    if (!found) return fail(found.error());
    std::optional<std::vector<std::uint64_t>> list;
    if (*found) {
      auto drained = drainSorted(frame, ***found, kMaxIdList);
      if (!drained) return fail(drained.error());
      list = std::move(*drained);
    }
    if (!list) {
      residual.push_back(*condition);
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
  for (const Condition* condition : combined) frame.state.warnedKeys.insert(condition->key);
  const std::optional<std::string>& scanLabel = effective ? effective : args.label;
  auto road = scanRoad(frame, scanLabel, setup);
  if (!road) return fail(road.error());
  requireLabel(*road, effective);
  requireLabel(*road, args.label);
  road->tests = std::move(residual);
  road->startTrace(true, scanLabel.value_or(""));
  return road;
}

// The one decision of which road the fused steps take: vertexSourceShape names it
// before the run, openSourceCandidates takes it.
SourceRoad roadOf(const Fusion& fusion) {
  if (!fusion.any()) return SourceRoad::kScan;
  if (fusion.firstLabel && !fusion.first && fusion.more.empty()) return SourceRoad::kLabelScan;
  if (fusion.first && !fusion.laterLabel && fusion.more.empty()) {
    return SourceRoad::kSingleCondition;
  }
  return SourceRoad::kMultiCondition;
}

Result<SourceCandidates> openSourceCandidates(Frame& frame, const Fusion& fusion,
                                              const SourceArguments& args, const ScanSetup& setup) {
  switch (roadOf(fusion)) {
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

// The position of a count that ends the list right after the fused steps.
std::optional<std::uint64_t> fusedCount(std::span<const values::Step> steps, std::size_t index,
                                        const Fusion& fusion) {
  if (!fusion.any()) return std::nullopt;
  const std::uint64_t at = index + 1 + fusion.fused;
  if (at + 1 != steps.size() || !isGlobalCount(steps[at])) return std::nullopt;
  return at;
}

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

Result<void> scanVertices(StepCall& call, const SourceArguments& args) {
  Frame& frame = call.frame;
  storage::GraphStore& graph = frame.graph();
  Fusion fusion = recognise(call.steps, call.index, !frame.state.profileEnabled);
  const std::uint64_t after = call.index + 1 + fusion.fused + fusion.textTests.size();

  const bool leading = frame.currentScope() == nullptr && call.index == 0;
  ScanSetup setup;
  setup.paged = leading && frame.options.pagingBookmark != nullptr && frame.emptyInput &&
                keepsScannedElements(frame.traversal) && storage::vertexScansResumeAfterId(graph);
  if (setup.paged) setup.resumeAfter = frame.options.pagingBookmark->vertexResumedAfter();

  auto road = openSourceCandidates(frame, fusion, args, setup);
  if (!road) return fail(road.error());
  road->textTests = std::move(fusion.textTests);
  if (frame.writeRun) KORVANE_TRY_VOID(snapshotIds(frame, *road));

  if (auto countIndex = fusedCount(call.steps, call.index, fusion); countIndex && !setup.paged) {
    return countRoad(call, *road, *countIndex);
  }
  // A page may end early only on a road in id order (each page continues after the
  // previous one's last vertex); any other road gives its whole result.
  if (setup.paged) frame.pageResumable = road->idOrdered;
  auto scan = std::make_unique<VertexScan>(std::move(call.popped.traverser), std::move(*road));
  std::uint64_t outputIndex = after;
  if (leading && !setup.paged && after < call.steps.size()) {
    // A limit or range after V is no element-keeping step, so a paged scan never has
    // a window to push down.
    scan->window = parseLimitRange(call.steps[after]);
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

SourceShape vertexSourceShape(const gremlin::CompiledTraversal& list, std::size_t index) {
  SourceShape shape;
  const auto& args = list[index].argumentsAs<SourceArguments>();
  if (args.idMode) {
    shape.road = SourceRoad::kIds;
    return shape;
  }
  const std::span<const values::Step> steps(*list.steps);
  const Fusion fusion = recognise(steps, index, true);
  shape.road = roadOf(fusion);
  shape.fusedSteps = fusion.fused;
  shape.countFused = fusedCount(steps, index, fusion).has_value();
  const std::size_t after = index + 1 + fusion.fused + fusion.textTests.size();
  shape.window = index == 0 && after < steps.size() && parseLimitRange(steps[after]).has_value();
  return shape;
}

Result<void> vertexSourceStep(StepCall& call) {
  KORVANE_TRY_VOID(call.frame.requireGraph());
  const auto& args = call.compiled.argumentsAs<SourceArguments>();
  if (args.idError) return fail(*args.idError);
  if (args.idMode) return lookUpIds(call, args);
  return scanVertices(call, args);
}

}  // namespace korvane::exec::steps
