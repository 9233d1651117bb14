#include "engine/planner/projection_operators.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "engine/exec/predicates.h"
#include "engine/planner/projection_rows.h"
#include "engine/storage/index_probe.h"
#include "engine/storage/predicate_kind.h"

namespace korvane::planner {

using storage::StoreIteratorPtr;
using values::GremlinValue;
using values::ValueKind;

namespace {

std::uint64_t nonNegative(const GremlinValue& value) {
  if (const auto* v = value.getIf<ValueKind::kInt>()) return static_cast<std::uint64_t>(*v);
  if (const auto* v = value.getIf<ValueKind::kLong>()) return static_cast<std::uint64_t>(*v);
  return 0;
}

// Whether the vertex carries exactly this label; a vertex gone meanwhile does not.
Result<bool> labelIs(ProjectionContext& context, std::uint64_t id, std::string_view label) {
  auto stored = context.graph->getVertexLabel(context.txn, id);
  if (!stored) {
    if (stored.error() == Error::NotFound) return false;
    return fail(stored.error());
  }
  return stored->has_value() && **stored == label;
}

class ExplicitIds final : public RowSource {
 public:
  ExplicitIds(ProjectionContext& context, const std::vector<GremlinValue>& ids)
      : context_(context), ids_(ids) {}
  Result<std::optional<std::uint64_t>> next() override {
    while (position_ < ids_.size()) {
      const GremlinValue& value = ids_[position_++];
      std::int64_t id = 0;
      if (const auto* v = value.getIf<ValueKind::kInt>()) id = *v;
      if (const auto* v = value.getIf<ValueKind::kLong>()) id = *v;
      if (id < 0) continue;
      KORVANE_TRY_VOID(context_.countPulled());
      auto exists = context_.graph->vertexExists(context_.txn, static_cast<std::uint64_t>(id));
      if (!exists) return fail(exists.error());
      if (*exists) return static_cast<std::uint64_t>(id);
    }
    return std::optional<std::uint64_t>();
  }

 private:
  ProjectionContext& context_;
  const std::vector<GremlinValue>& ids_;
  std::size_t position_ = 0;
};

// The most index hits a paged run sorts to go on by vertex id; past it the run's rows
// are sent whole.
constexpr std::size_t kMaxPagedIndexIds = std::size_t{1} << 22;

class VertexScan final : public RowSource {
 public:
  VertexScan(ProjectionContext& context, std::optional<std::string> label,
             std::optional<IndexProbe> probe)
      : context_(context), label_(std::move(label)), probe_(std::move(probe)) {}
  Result<std::optional<std::uint64_t>> next() override {
    if (!scan_) KORVANE_TRY_VOID(open());
    for (;;) {
      auto id = scan_->next();
      if (!id) return fail(id.error());
      if (!id->has_value()) return *id;
      KORVANE_TRY_VOID(context_.countPulled());
      if (testLabel_) {
        auto matches = labelIs(context_, **id, *label_);
        if (!matches) return fail(matches.error());
        if (!*matches) continue;
      }
      return *id;
    }
  }

  // Set once the scan has opened on the index: the probed test is then answered.
  const bool* answeredFlag() const { return &answered_; }

 private:
  Result<std::optional<storage::IndexProbeHit>> probeIndex() {
    storage::IndexProbeQuery query;
    query.key = probe_->key;
    query.predicate = probe_->predicate;
    query.value = &probe_->value;
    query.upper = probe_->upper ? &*probe_->upper : nullptr;
    query.label = label_;
    return storage::probePropertyIndex(*context_.graph, context_.txn, query);
  }

  // A paged run on a store whose scans resume after a vertex id goes on after the
  // vertex an earlier page ended at, reading in ascending id order: the scan from that
  // vertex, or the index hits sorted (while they are not too many). Otherwise the page
  // never ends early (pageResumable stays clear) and the rows are sent whole.
  Result<void> open() {
    const bool paged =
        context_.page != nullptr && storage::vertexScansResumeAfterId(*context_.graph);
    const std::optional<std::uint64_t> resumeAfter =
        paged ? context_.page->vertexResumedAfter() : std::nullopt;
    if (probe_) {
      auto found = probeIndex();
      if (!found) return fail(found.error());
      if (*found) {
        // Index hits come from every label unless the lookup kept to one.
        testLabel_ = label_ && !(*found)->labelNarrowed;
        answered_ = true;
        scan_ = std::move((*found)->ids);
        if (paged) KORVANE_TRY_VOID(sortForPages(resumeAfter));
        return {};
      }
    }
    if (paged) {
      if (resumeAfter) bookmark_ = storage::ScanBookmark::afterVertex(*resumeAfter);
      context_.pageResumable = true;
    }
    storage::ScanBookmark* bookmark = bookmark_ ? &*bookmark_ : nullptr;
    auto opened = label_ ? context_.graph->verticesByLabel(context_.txn, *label_, bookmark)
                         : context_.graph->vertices(context_.txn, bookmark);
    if (!opened) return fail(opened.error());
    scan_ = std::move(*opened);
    return {};
  }

  Result<void> sortForPages(std::optional<std::uint64_t> resumeAfter) {
    std::vector<std::uint64_t> ids;
    for (;;) {
      auto id = scan_->next();
      if (!id) return fail(id.error());
      if (!id->has_value()) break;
      KORVANE_TRY_VOID(context_.countPulled());
      if (ids.size() >= kMaxPagedIndexIds) {
        // Too many to hold: read the index again, in its own order, whole.
        auto again = probeIndex();
        if (!again) return fail(again.error());
        if (!*again) return fail(Error::Unexpected);
        scan_ = std::move((*again)->ids);
        return {};
      }
      if (!resumeAfter || **id > *resumeAfter) ids.push_back(**id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Read out of the index and sorted: a paged run goes on by vertex id.
    scan_ = storage::listIterator(std::move(ids));
    context_.pageResumable = true;
    return {};
  }

  ProjectionContext& context_;
  std::optional<std::string> label_;
  std::optional<IndexProbe> probe_;
  StoreIteratorPtr<std::uint64_t> scan_;
  std::optional<storage::ScanBookmark> bookmark_;
  bool testLabel_ = false;
  bool answered_ = false;
};

class HasLabel final : public RowSource {
 public:
  HasLabel(ProjectionContext& context, RowSourcePtr input, std::string label)
      : context_(context), input_(std::move(input)), label_(std::move(label)) {}
  Result<std::optional<std::uint64_t>> next() override {
    for (;;) {
      auto id = input_->next();
      if (!id || !id->has_value()) return id;
      auto matches = labelIs(context_, **id, label_);
      if (!matches) return fail(matches.error());
      if (*matches) return id;
    }
  }

 private:
  ProjectionContext& context_;
  RowSourcePtr input_;
  std::string label_;
};

// has(key, value) and has(key, predicate): compared as the executor compares a stored
// value with a plain argument (texts exactly, numbers by exact value across kinds) or
// a predicate. When the source answered this very test from an index (`answered`
// points at its flag), the rows pass untested: the index lookup decides exactly as
// this test would.
class PropertyTest final : public RowSource {
 public:
  PropertyTest(ProjectionContext& context, RowSourcePtr input, std::string key,
               const GremlinValue& value, const bool* answered)
      : context_(context),
        input_(std::move(input)),
        key_(std::move(key)),
        value_(value),
        predicate_(value.getIf<ValueKind::kPredicate>()),
        answered_(answered) {}
  Result<std::optional<std::uint64_t>> next() override {
    for (;;) {
      auto id = input_->next();
      if (!id || !id->has_value()) return id;
      if (answered_ != nullptr && *answered_) return id;
      if (!readerOpened_) {
        readerOpened_ = true;
        if (context_.graph->hasVertexPropertyReader()) {
          auto opened = context_.graph->vertexPropertyReader(context_.txn, key_);
          if (!opened) return fail(opened.error());
          reader_ = std::move(*opened);
        }
      }
      auto stored = reader_ ? reader_->read(**id)
                            : context_.graph->getVertexProperty(context_.txn, **id, key_);
      if (!stored) return fail(stored.error());
      if (!stored->has_value()) continue;
      const bool passed = predicate_ != nullptr ? exec::matchesPredicateValue(*predicate_, **stored)
                                                : exec::propertyEqualsValue(**stored, value_);
      if (passed) return id;
    }
  }

 private:
  ProjectionContext& context_;
  RowSourcePtr input_;
  std::string key_;
  const GremlinValue& value_;
  const values::Predicate* predicate_;
  const bool* answered_;
  // Opened at the first candidate: it reads in candidate order, which a scan gives
  // ascending.
  std::unique_ptr<storage::VertexPropertyReader> reader_;
  bool readerOpened_ = false;
};

class Adjacent final : public RowSource {
 public:
  Adjacent(ProjectionContext& context, RowSourcePtr input, OperatorKind kind,
           std::optional<std::string> label)
      : context_(context), input_(std::move(input)), kind_(kind), label_(std::move(label)) {}
  Result<std::optional<std::uint64_t>> next() override {
    for (;;) {
      if (neighbours_) {
        auto id = neighbours_->next();
        if (!id) return fail(id.error());
        if (id->has_value()) {
          KORVANE_TRY_VOID(context_.countPulled());
          if (context_.checkNeighbours) {
            auto exists = context_.graph->vertexExists(context_.txn, **id);
            if (!exists) return fail(exists.error());
            if (!*exists) continue;
          }
          return id;
        }
        neighbours_.reset();
        if (kind_ == OperatorKind::kAdjacentBoth && phase_ == 1) {
          phase_ = 2;
          KORVANE_TRY_VOID(open(false));
          continue;
        }
      }
      auto vertex = input_->next();
      if (!vertex || !vertex->has_value()) return vertex;
      current_ = **vertex;
      phase_ = 1;
      KORVANE_TRY_VOID(open(kind_ != OperatorKind::kAdjacentIn));
    }
  }

 private:
  Result<void> open(bool outgoing) {
    // An edge label is never empty: out('') follows no edge (the store would read
    // an empty label as "every label").
    if (label_ && label_->empty()) {
      neighbours_ = storage::emptyIterator<std::uint64_t>();
      return {};
    }
    const std::string_view label = label_ ? std::string_view(*label_) : std::string_view();
    auto opened = outgoing ? context_.graph->outNeighbors(context_.txn, current_, label)
                           : context_.graph->inNeighbors(context_.txn, current_, label);
    if (!opened) return fail(opened.error());
    neighbours_ = std::move(*opened);
    return {};
  }

  ProjectionContext& context_;
  RowSourcePtr input_;
  OperatorKind kind_;
  std::optional<std::string> label_;
  StoreIteratorPtr<std::uint64_t> neighbours_;
  std::uint64_t current_ = 0;
  int phase_ = 1;
};

class Dedup final : public RowSource {
 public:
  explicit Dedup(RowSourcePtr input) : input_(std::move(input)) {}
  Result<std::optional<std::uint64_t>> next() override {
    for (;;) {
      auto id = input_->next();
      if (!id || !id->has_value()) return id;
      if (seen_.insert(**id).second) return id;
    }
  }

 private:
  RowSourcePtr input_;
  std::unordered_set<std::uint64_t> seen_;
};

// limit and range: rows at input positions [low, high); the input is not pulled
// once the upper bound is reached.
class Slice final : public RowSource {
 public:
  Slice(RowSourcePtr input, std::uint64_t low, std::uint64_t high)
      : input_(std::move(input)), low_(low), high_(high) {}
  Result<std::optional<std::uint64_t>> next() override {
    if (position_ >= high_ || low_ >= high_) return std::optional<std::uint64_t>();
    while (position_ < low_) {
      auto skipped = input_->next();
      if (!skipped || !skipped->has_value()) return skipped;
      ++position_;
    }
    auto id = input_->next();
    if (id && id->has_value()) ++position_;
    return id;
  }

 private:
  RowSourcePtr input_;
  std::uint64_t low_;
  std::uint64_t high_;
  std::uint64_t position_ = 0;
};

std::atomic<std::uint64_t> indexWalkCount{0};

// Doubles from 2^53 up stand for several integers each.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// The first n input vertices in the order of one property's values (ascending, or
// descending), kept in a heap of at most n rows while the input drains; equal
// values keep their arrival order, as the order step keeps them. Vertices without
// the property are left out. The candidates are ids and stored values only: no
// traverser is made for a vertex that does not make the cut.
//
// When the input is a plain scan of every vertex or of one label (`walk`), the rows
// may come from the key's index instead, read from the end the order starts at
// (GraphStore::walkNumberIndex): the scan meets vertices in ascending id order, and
// the walk gives each group of equal values in that order too, so the same heap
// fills from a few rows and the walk stops once no later row can enter it.
class TopN final : public RowSource {
 public:
  struct Walk {
    std::optional<std::string> label;
  };

  TopN(ProjectionContext& context, RowSourcePtr input, std::string key, bool descending,
       std::uint64_t n, std::optional<Walk> walk)
      : context_(context),
        input_(std::move(input)),
        key_(std::move(key)),
        descending_(descending),
        n_(n),
        walk_(std::move(walk)) {}
  Result<std::optional<std::uint64_t>> next() override {
    if (!materialised_) {
      materialised_ = true;
      if (n_ > 0) KORVANE_TRY_VOID(select());
    }
    if (emit_ >= rows_.size()) return std::optional<std::uint64_t>();
    return rows_[emit_++].vertexId;
  }

 private:
  // The heap's front is the kept row that sorts last.
  bool sortsBefore(const ProjectionRow& a, const ProjectionRow& b) const {
    return compareProjectionRows(a, b, descending_);
  }

  void offer(ProjectionRow row) {
    auto before = [this](const ProjectionRow& a, const ProjectionRow& b) {
      return sortsBefore(a, b);
    };
    if (rows_.size() < n_) {
      rows_.push_back(std::move(row));
      std::push_heap(rows_.begin(), rows_.end(), before);
    } else if (sortsBefore(row, rows_.front())) {
      std::pop_heap(rows_.begin(), rows_.end(), before);
      rows_.back() = std::move(row);
      std::push_heap(rows_.begin(), rows_.end(), before);
    }
  }

  Result<void> select() {
    if (walk_ && context_.graph->hasNumberIndexWalk()) {
      auto walked = selectFromIndex();
      if (!walked) return fail(walked.error());
      if (*walked) {
        indexWalkCount.fetch_add(1, std::memory_order_relaxed);
        return finish();
      }
      rows_.clear();
    }
    std::unique_ptr<storage::VertexPropertyReader> reader;
    if (context_.graph->hasVertexPropertyReader()) {
      auto opened = context_.graph->vertexPropertyReader(context_.txn, key_);
      if (!opened) return fail(opened.error());
      reader = std::move(*opened);
    }
    std::uint64_t sequence = 0;
    for (;;) {
      auto id = input_->next();
      if (!id) return fail(id.error());
      if (!id->has_value()) break;
      auto stored =
          reader ? reader->read(**id) : context_.graph->getVertexProperty(context_.txn, **id, key_);
      if (!stored) return fail(stored.error());
      // A vertex without the key has nothing to order by: Gremlin leaves it out.
      if (!stored->has_value()) continue;
      auto key = exec::propertyToValue(*context_.graph, context_.txn, **stored);
      if (!key) return fail(key.error());
      offer(ProjectionRow{**id, std::move(*key), sequence++});
    }
    return finish();
  }

  Result<void> finish() {
    std::sort_heap(
        rows_.begin(), rows_.end(),
        [this](const ProjectionRow& a, const ProjectionRow& b) { return sortsBefore(a, b); });
    return {};
  }

  // Fills the heap from the key's index; false when the store cannot walk it (no
  // index, or values other than numbers), and the input is then read instead.
  //
  // The walk's forms order as their values do, strictly between forms (a double
  // rounds integers monotonically), so rows of a later group of equal values never
  // sort before a kept row: once the heap is full the first row of a new group ends
  // the walk. Within a group the vertex id is the arrival order; a group whose forms
  // are one exact number comes in id order, so a full heap ends it at once. NaN
  // forms differ by payload and integers from 2^53 up by their live values (read for
  // them), so those groups are read whole.
  Result<bool> selectFromIndex() {
    auto opened = context_.graph->walkNumberIndex(
        context_.txn, walk_->label ? std::optional<std::string_view>(*walk_->label) : std::nullopt,
        key_, descending_);
    if (!opened) {
      if (opened.error() == Error::Unsupported || opened.error() == Error::PropertyNotIndexed) {
        return false;
      }
      return fail(opened.error());
    }
    storage::StoreIterator<storage::NumberIndexRow>& rows = **opened;
    std::optional<double> group;
    for (;;) {
      auto row = rows.next();
      if (!row) {
        if (row.error() == Error::Unsupported) return false;
        return fail(row.error());
      }
      if (!row->has_value()) return true;
      KORVANE_TRY_VOID(context_.countPulled());
      const double form = (*row)->form;
      const bool nan = std::isnan(form);
      const bool shared = std::isfinite(form) && std::fabs(form) >= kExactIntegerLimit;
      const bool sameGroup = group && (nan ? std::isnan(*group) : *group == form);
      if (rows_.size() >= n_ && (!sameGroup || (!nan && !shared))) return true;
      group = form;
      const std::uint64_t id = (*row)->vertexId;
      GremlinValue key = GremlinValue::ofDouble(form);
      if (shared) {
        auto stored = context_.graph->getVertexProperty(context_.txn, id, key_);
        if (!stored) return fail(stored.error());
        if (!stored->has_value()) return false;
        auto live = exec::propertyToValue(*context_.graph, context_.txn, **stored);
        if (!live) return fail(live.error());
        key = std::move(*live);
      }
      offer(ProjectionRow{id, std::move(key), id});
    }
  }

  ProjectionContext& context_;
  RowSourcePtr input_;
  std::string key_;
  bool descending_;
  std::uint64_t n_;
  std::optional<Walk> walk_;
  std::vector<ProjectionRow> rows_;
  bool materialised_ = false;
  std::size_t emit_ = 0;
};

std::optional<std::string> textArgument(const PlannerOperator& op) {
  if (op.args().empty()) return std::nullopt;
  const auto* text = op.args()[0].getIf<ValueKind::kString>();
  if (text == nullptr) return std::nullopt;
  return *text;
}

}  // namespace

std::optional<IndexProbe> indexProbe(const std::vector<PlannerOperator>& ops, std::size_t count) {
  if (count < 2 || (ops[0].kind == OperatorKind::kVertices && !ops[0].args().empty())) return {};
  for (std::size_t i = 1; i < count; ++i) {
    const PlannerOperator& op = ops[i];
    if (op.kind == OperatorKind::kHasLabel) continue;
    if (op.kind != OperatorKind::kPropertyEq && op.kind != OperatorKind::kPropertyRange) return {};
    const GremlinValue& value = op.args()[1];
    IndexProbe probe{*textArgument(op), storage::PredicateKind::kEq, {}, std::nullopt, i};
    if (const auto* predicate = value.getIf<ValueKind::kPredicate>()) {
      auto kind = exec::predicateByName(predicate->name);
      if (!kind) return {};
      const bool equality = *kind == storage::PredicateKind::kEq;
      for (const auto& bound : predicate->args) {
        if (!exec::indexComparesExactly(bound, equality)) return {};
      }
      probe.predicate = *kind;
      probe.value = exec::propertyLookupKey(predicate->args[0]);
      if (predicate->args.size() == 2) probe.upper = exec::propertyLookupKey(predicate->args[1]);
    } else {
      if (!exec::indexComparesExactly(value, true)) return {};
      probe.value = exec::propertyLookupKey(value);
    }
    return probe;
  }
  return {};
}

namespace {

std::optional<std::string> sourceLabel(const PlannerOperator& op) {
  if (op.kind != OperatorKind::kVerticesByLabel) return std::nullopt;
  return textArgument(op);
}

}  // namespace

std::optional<std::uint64_t> rowBound(const std::vector<PlannerOperator>& ops) {
  std::optional<std::uint64_t> bound;
  auto cut = [&](std::uint64_t rows) { bound = bound ? std::min(*bound, rows) : rows; };
  for (const PlannerOperator& op : ops) {
    const auto& args = op.args();
    switch (op.kind) {
      case OperatorKind::kVertices:
        if (!args.empty()) cut(args.size());
        break;
      case OperatorKind::kLimit: cut(nonNegative(args[0])); break;
      case OperatorKind::kRange: {
        const std::uint64_t low = nonNegative(args[0]);
        const std::uint64_t high = nonNegative(args[1]);
        cut(high > low ? high - low : 0);
        break;
      }
      // Each row may have any number of neighbours.
      case OperatorKind::kAdjacentOut:
      case OperatorKind::kAdjacentIn:
      case OperatorKind::kAdjacentBoth: bound.reset(); break;
      case OperatorKind::kCount:
      case OperatorKind::kSum: return 1;
      default: break;
    }
  }
  return bound;
}

bool pagesResumeAfterVertex(const std::vector<PlannerOperator>& ops) {
  if (ops.size() < 2) return false;
  const PlannerOperator& source = ops[0];
  if (source.kind != OperatorKind::kVerticesByLabel &&
      !(source.kind == OperatorKind::kVertices && source.args().empty())) {
    return false;
  }
  const OperatorKind terminal = ops.back().kind;
  if (terminal != OperatorKind::kId && terminal != OperatorKind::kValues &&
      terminal != OperatorKind::kValueMap) {
    return false;
  }
  // The scan meets each vertex once, so a dedup keeps every one it is given.
  return std::all_of(ops.begin() + 1, ops.end() - 1, [](const PlannerOperator& op) {
    return op.kind == OperatorKind::kHasLabel || op.kind == OperatorKind::kPropertyEq ||
           op.kind == OperatorKind::kPropertyRange || op.kind == OperatorKind::kDedup;
  });
}

std::uint64_t topNIndexWalks() { return indexWalkCount.load(std::memory_order_relaxed); }

Result<void> ProjectionContext::countPulled() {
  if (++pulled % 1024 != 0) return {};
  if (shutdownFlag != nullptr && shutdownFlag->load(std::memory_order_relaxed)) {
    return fail(Error::TraversalCancelled);
  }
  const std::int64_t elapsed = monotonicMillis() - startMillis;
  if (elapsed > 0 && static_cast<std::uint64_t>(elapsed) > timeoutMs) {
    return fail(Error::TraversalTimeout);
  }
  return {};
}

Result<RowSourcePtr> buildChain(ProjectionContext& context, const std::vector<PlannerOperator>& ops,
                                std::size_t count) {
  RowSourcePtr chain;
  const std::optional<IndexProbe> probe = indexProbe(ops, count);
  // The source's flag that it answered the probed test (set when it opens).
  const bool* probeAnswered = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const PlannerOperator& op = ops[i];
    const auto& args = op.args();
    switch (op.kind) {
      case OperatorKind::kVertices:
      case OperatorKind::kVerticesByLabel:
        if (op.kind == OperatorKind::kVertices && !args.empty()) {
          chain = std::make_unique<ExplicitIds>(context, args);
        } else {
          auto scan = std::make_unique<VertexScan>(context, sourceLabel(op), probe);
          probeAnswered = scan->answeredFlag();
          chain = std::move(scan);
        }
        break;
      case OperatorKind::kHasLabel:
        chain = std::make_unique<HasLabel>(context, std::move(chain), *textArgument(op));
        break;
      case OperatorKind::kPropertyEq:
      case OperatorKind::kPropertyRange:
        chain = std::make_unique<PropertyTest>(
            context, std::move(chain), *textArgument(op), args[1],
            probe && probe->operatorIndex == i ? probeAnswered : nullptr);
        break;
      case OperatorKind::kAdjacentOut:
      case OperatorKind::kAdjacentIn:
      case OperatorKind::kAdjacentBoth:
        chain = std::make_unique<Adjacent>(context, std::move(chain), op.kind, textArgument(op));
        break;
      case OperatorKind::kDedup: chain = std::make_unique<Dedup>(std::move(chain)); break;
      case OperatorKind::kLimit:
        chain = std::make_unique<Slice>(std::move(chain), 0, nonNegative(args[0]));
        break;
      case OperatorKind::kRange:
        chain =
            std::make_unique<Slice>(std::move(chain), nonNegative(args[0]), nonNegative(args[1]));
        break;
      case OperatorKind::kTopN: {
        // The rows the limit or range after it can reach: range(a, b) skips a of them.
        std::uint64_t n = 0;
        if (i + 1 < ops.size()) {
          const auto& cut = ops[i + 1].args();
          if (ops[i + 1].kind == OperatorKind::kLimit && !cut.empty()) n = nonNegative(cut[0]);
          if (ops[i + 1].kind == OperatorKind::kRange && cut.size() == 2) n = nonNegative(cut[1]);
        }
        // Straight behind a scan of every vertex or of one label, the index may serve.
        std::optional<TopN::Walk> walk;
        if (op.walksIndex) walk = TopN::Walk{sourceLabel(ops[0])};
        chain = std::make_unique<TopN>(context, std::move(chain), *textArgument(op), op.descending,
                                       n, std::move(walk));
        break;
      }
      default: return fail(Error::PlannerOperatorUnsupported);
    }
  }
  if (!chain) return fail(Error::PlannerOperatorUnsupported);
  return chain;
}

}  // namespace korvane::planner
