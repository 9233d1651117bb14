// Layout B property indexes: registration and the lookups. Index rows carry the
// index form of a value, which merges numbers into doubles and cuts texts at 500
// bytes. Where the form leaves the answer open (a text cut short, a number whose
// double stands for several integers) the row is only a candidate, checked against
// the live property value; elsewhere the form decides on its own. That is sound
// because every writer keeps exactly one index row per indexed property row and
// removes it with the row (and a vertex's rows with the vertex), so a row never
// outlives its value.

#include "engine/storage/layout_b/layout_b_index.h"

#include <cmath>
#include <new>

#include "base/byte_order.h"
#include "base/case_fold.h"
#include "base/exact_order.h"
#include "engine/storage/index_predicates.h"
#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/property_match.h"
#include "engine/storage/unindexed_scan.h"

namespace korvane::storage::layout_b {

namespace {

constexpr std::string_view kVertexWord = "vertex";
constexpr std::string_view kEdgeWord = "edge";

// Whether equal index forms can stand for different values: numbers (the form is a
// double) and texts or symbolic values cut to the form's capacity.
bool formIsAmbiguous(std::string_view form) {
  if (form.empty()) return false;
  const auto kind = static_cast<std::uint8_t>(form[0]);
  if (kind == kFormInteger) return true;
  return (kind == kFormText || kind == kFormSymbolic) && form.size() >= kIndexValueCapacity;
}

// Doubles from 2^53 up stand for several integers (2^53 and 2^53 + 1 share one).
constexpr double kExactIntegerLimit = 9007199254740992.0;

std::string indexForm(const PropertyValue& value) {
  std::array<std::uint8_t, kIndexValueCapacity> buffer;
  const std::size_t n = encodeIndexValue(value, buffer);
  return std::string(reinterpret_cast<const char*>(buffer.data()), n);
}

// Index rows can be longer than a bookmark holds. A row of up to 63 bytes is its own
// position; a longer one is kept as its first 58 bytes and its 6-byte counter, which
// name it among the rows sharing those bytes (a vertex has one row per property).
constexpr std::size_t kPositionCapacity = ScanBookmark::kKeyCapacity;
constexpr std::size_t kLongRowPrefix = kPositionCapacity - 6;

void markIndexPosition(ScanBookmark* bookmark, std::string_view rowKey) {
  if (bookmark == nullptr) return;
  if (rowKey.size() < kPositionCapacity) {
    markScanPosition(bookmark, rowKey);
    return;
  }
  std::array<char, kPositionCapacity> position;
  rowKey.copy(position.data(), kLongRowPrefix);
  rowKey.substr(rowKey.size() - 6).copy(position.data() + kLongRowPrefix, 6);
  markScanPosition(bookmark, std::string_view(position.data(), position.size()));
}

// The first row after a stored position, never before `floor` (where the scan's rows
// start). When the row a long position names is gone (the bookmark outlived its
// transaction), the rows sharing its prefix come again: a resumed scan may repeat
// such rows but never skips one.
Result<std::optional<CursorRow>> resumeAfterIndexPosition(Cursor& cursor, std::string_view stored,
                                                          std::string_view floor) {
  if (stored.size() < kPositionCapacity) {
    if (stored < floor) return cursor.seek(floor);
    auto row = cursor.seek(stored);
    if (row && *row && (*row)->key == stored) return cursor.next();
    return row;
  }
  const std::string_view prefix = stored.substr(0, kLongRowPrefix);
  const std::string_view counter = stored.substr(kLongRowPrefix);
  if (prefix < floor.substr(0, kLongRowPrefix)) return cursor.seek(floor);
  auto row = cursor.seek(prefix);
  for (; row && *row && (*row)->key.starts_with(prefix); row = cursor.next()) {
    const std::string_view key = (*row)->key;
    if (key.size() >= kPositionCapacity && key.ends_with(counter)) return cursor.next();
  }
  if (!row) return row;
  return cursor.seek(std::max(prefix, floor));
}

bool isNan(const PropertyValue& value) { return value.isReal() && std::isnan(value.asDouble()); }

// Walks the index rows of one property, one label section after another (from
// `firstLabel` to `lastLabel`), and yields the vertices whose value satisfies the
// predicate.
class IndexScan final : public StoreIterator<std::uint64_t> {
 public:
  IndexScan(LayoutBStore& store, Transaction txn, PredicateKind predicate, PropertyValue value,
            std::optional<PropertyValue> upper, std::uint16_t propertyId, std::uint16_t firstLabel,
            std::uint16_t lastLabel, ScanBookmark* bookmark)
      : store_(store),
        txn_(txn),
        predicate_(predicate),
        value_(std::move(value)),
        upper_(std::move(upper)),
        form_(indexForm(value_)),
        foldedPart_(value_.isText() ? foldCase(value_.bytes()) : std::string()),
        upperForm_(upper_ ? indexForm(*upper_) : std::string()),
        propertyId_(propertyId),
        highestLabel_(lastLabel),
        bookmark_(bookmark),
        label_(firstLabel) {
    // Bounds of two kinds, or a NaN bound, order nothing by their forms: the live
    // values decide.
    formsDecide_ = !form_.empty() && !isNan(value_) && (!upper_ || !isNan(*upper_)) &&
                   (upperForm_.empty() || upperForm_[0] == form_[0]) &&
                   (predicate_ != PredicateKind::kStartingWith ||
                    static_cast<std::uint8_t>(form_[0]) == kFormText);
  }

  Result<void> open() {
    auto cursor = Cursor::open(txn_, store_.dbi(Table::kVertexIndex), Error::LmdbCursorOpenFailed,
                               Error::LmdbCursorGetFailed);
    if (!cursor) return fail(cursor.error());
    cursor_ = std::move(*cursor);
    return {};
  }

  Result<std::optional<std::uint64_t>> next() override {
    try {
      return nextMatch();
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }

 private:
  enum class Verdict { kSkip, kEndLabel, kCandidate };
  enum class Decision { kMatch, kNoMatch, kOpen };

  void nextLabel() {
    ++label_;
    seek_ = true;
  }

  // Where the rows of the current label section start.
  std::string sectionStart() const {
    std::string key;
    appendBe16(key, static_cast<std::uint16_t>(label_));
    appendBe16(key, propertyId_);
    // lt and lte start at the lowest value of the search value's kind.
    // A case-blind substring test reads every text of the section.
    const bool fromKindStart = predicate_ == PredicateKind::kLt ||
                               predicate_ == PredicateKind::kLte ||
                               predicate_ == PredicateKind::kContainingIgnoreCase;
    key.append(fromKindStart ? std::string_view(form_).substr(0, 1) : std::string_view(form_));
    return key;
  }

  // The first row of a resumed scan: the label section the bookmark names, from just
  // after its position (never before where that section's rows start).
  Result<std::optional<CursorRow>> resume() {
    const std::string stored(bookmark_->keyView());
    const std::uint32_t label = stored.size() >= 2 ? loadBe16(stored.data()) : 0;
    if (label > label_) label_ = label;
    if (label_ > highestLabel_) return std::optional<CursorRow>();
    const std::string start = sectionStart();
    if (label != label_) return cursor_.seek(start);
    return resumeAfterIndexPosition(cursor_, stored, start);
  }

  Result<std::optional<std::uint64_t>> nextMatch() {
    for (;;) {
      if (label_ > highestLabel_) {
        markScanEnd(bookmark_);
        return std::optional<std::uint64_t>();
      }
      Result<std::optional<CursorRow>> row;
      if (seek_ && !started_ && bookmark_ != nullptr && bookmark_->length > 0) {
        seek_ = false;
        row = resume();
        if (label_ > highestLabel_) continue;
      } else if (seek_) {
        seek_ = false;
        row = cursor_.seek(sectionStart());
      } else {
        row = cursor_.next();
      }
      started_ = true;
      if (!row) return fail(row.error());
      if (!*row) {
        nextLabel();
        continue;
      }
      const std::string_view key = (*row)->key;
      if (key.size() < 11) continue;
      const std::uint32_t rowLabel = loadBe16(key.data());
      if (rowLabel > label_) {
        label_ = std::max<std::uint32_t>(rowLabel, label_ + 1);
        seek_ = true;
        continue;
      }
      if (rowLabel < label_) continue;
      if (loadBe16(key.data() + 2) != propertyId_ || key[4] != form_[0]) {
        nextLabel();
        continue;
      }
      const std::string_view rowValue = key.substr(4, key.size() - 10);
      const Verdict verdict = judge(rowValue);
      if (verdict == Verdict::kEndLabel) {
        nextLabel();
        continue;
      }
      if (verdict == Verdict::kSkip) continue;

      const std::uint64_t counter = loadCounter48(key.data() + key.size() - 6);
      if (counter == 0) continue;
      const std::uint64_t vertexId = (static_cast<std::uint64_t>(label_) << 48) | counter;
      const Decision decision = decide(rowValue);
      if (decision == Decision::kNoMatch) continue;
      auto accepted = decision == Decision::kMatch ? Result<bool>(true) : check(vertexId, rowValue);
      if (!accepted) return fail(accepted.error());
      if (*accepted) {
        markIndexPosition(bookmark_, key);
        return std::optional<std::uint64_t>(vertexId);
      }
    }
  }

  // Where a row stands against the bounds, from its index form alone.
  Verdict judge(std::string_view rowValue) const {
    const auto order = compareBytes(rowValue, form_);
    const bool equalButUnsure = order == 0 && formIsAmbiguous(form_);
    auto aboveUpper = [&] {
      const auto upper = compareBytes(rowValue, upperForm_);
      return upper > 0 || (upper == 0 && !formIsAmbiguous(upperForm_));
    };
    switch (predicate_) {
      case PredicateKind::kEq: return order == 0 ? Verdict::kCandidate : Verdict::kEndLabel;
      case PredicateKind::kGt:
        if (order < 0 || (order == 0 && !equalButUnsure)) return Verdict::kSkip;
        return Verdict::kCandidate;
      case PredicateKind::kGte: return order < 0 ? Verdict::kSkip : Verdict::kCandidate;
      case PredicateKind::kLt:
        if (order > 0 || (order == 0 && !equalButUnsure)) return Verdict::kEndLabel;
        return Verdict::kCandidate;
      case PredicateKind::kLte: return order > 0 ? Verdict::kEndLabel : Verdict::kCandidate;
      case PredicateKind::kInside:
        if (order < 0 || (order == 0 && !equalButUnsure)) return Verdict::kSkip;
        return aboveUpper() ? Verdict::kEndLabel : Verdict::kCandidate;
      case PredicateKind::kBetween:
        if (order < 0) return Verdict::kSkip;
        return aboveUpper() ? Verdict::kEndLabel : Verdict::kCandidate;
      case PredicateKind::kStartingWith:
        return rowValue.starts_with(form_) ? Verdict::kCandidate : Verdict::kEndLabel;
      case PredicateKind::kContainingIgnoreCase: return Verdict::kCandidate;
      default: return Verdict::kEndLabel;
    }
  }

  // Whether the row's form alone answers the predicate. Open where equal forms can
  // stand for different values: a cut text or symbolic value, a number from 2^53 up
  // equal to a bound's form. Unequal forms order as their values do (the double of an
  // integer rounds monotonically), and NaN matches nothing.
  Decision decide(std::string_view rowValue) const {
    if (!formsDecide_ || rowValue.empty()) return Decision::kOpen;
    const auto kind = static_cast<std::uint8_t>(rowValue[0]);
    if (kind == kFormInteger) {
      if (rowValue.size() != 9) return Decision::kOpen;
      const double number = doubleFromSortableBits(loadBe64(rowValue.data() + 1));
      if (std::isnan(number)) return Decision::kNoMatch;
      if (std::fabs(number) >= kExactIntegerLimit &&
          (rowValue == form_ || rowValue == upperForm_)) {
        return Decision::kOpen;
      }
    } else if (kind == kFormText || kind == kFormSymbolic) {
      if (rowValue.size() >= kIndexValueCapacity) return Decision::kOpen;
      if (predicate_ == PredicateKind::kStartingWith && kind != kFormText) return Decision::kOpen;
    }
    return formMatches(rowValue) ? Decision::kMatch : Decision::kNoMatch;
  }

  bool formMatches(std::string_view rowValue) const {
    if (predicate_ == PredicateKind::kStartingWith) return rowValue.starts_with(form_);
    if (predicate_ == PredicateKind::kContainingIgnoreCase) {
      return foldedContains(rowValue.substr(1), foldedPart_);
    }
    auto belowUpper = [&] { return compareBytes(rowValue, upperForm_) < 0; };
    return orderSatisfies(predicate_, compareBytes(rowValue, form_), belowUpper);
  }

  // The live value decides: the row may stand for several values.
  Result<bool> check(std::uint64_t vertexId, std::string_view rowValue) {
    auto exists = store_.get(txn_, Table::kVertices, u64Key(vertexId));
    if (!exists) return fail(exists.error());
    if (!*exists) return false;
    auto stored = store_.get(txn_, Table::kVertexProperties, propertyRowKey(vertexId, propertyId_));
    if (!stored) return fail(stored.error());
    if (!*stored) return false;
    auto live = decodeSortableValue(**stored);
    if (!live) return false;
    if (indexForm(*live) != rowValue) return false;
    return propertyMatches(*live, predicate_, value_, upper_ ? &*upper_ : nullptr);
  }

  LayoutBStore& store_;
  Transaction txn_;
  Cursor cursor_;
  PredicateKind predicate_;
  PropertyValue value_;
  std::optional<PropertyValue> upper_;
  std::string form_;
  std::string foldedPart_;
  std::string upperForm_;
  std::uint16_t propertyId_;
  std::uint32_t highestLabel_;
  ScanBookmark* bookmark_;
  std::uint32_t label_;
  bool formsDecide_ = false;
  bool seek_ = true;
  bool started_ = false;
};

}  // namespace

Result<void> LayoutBStore::registerIndex(Transaction txn, std::string_view elementKind,
                                         std::string_view label, std::string_view propertyKey) {
  if (elementKind != kVertexWord && elementKind != kEdgeWord) {
    return fail(Error::InvalidElementType);
  }
  // The same rules as every dictionary name; an empty key could not be stored.
  KORVANE_TRY_VOID(checkName(propertyKey));
  if (!label.empty()) KORVANE_TRY_VOID(checkName(label));
  auto labelled = indexCatalogKey(elementKind, label, propertyKey);
  if (!labelled) return fail(labelled.error());
  auto labelless = indexCatalogKey(elementKind, {}, propertyKey);
  if (!labelless) return fail(labelless.error());

  auto existing = get(txn, Table::kCatalog, *labelless);
  if (!existing) return fail(existing.error());
  const bool existed = existing->has_value();

  constexpr std::string_view kMark("\x01", 1);
  for (const std::string* entry : {&*labelled, &*labelless}) {
    auto present = get(txn, Table::kCatalog, *entry);
    if (!present) return fail(present.error());
    if (!*present) KORVANE_TRY_VOID(walPut(txn, Table::kCatalog, *entry, kMark));
    if (label.empty()) break;  // both keys are the label-less entry
  }
  if (existed) return {};
  // The rows are not logged: a standby that applies these catalog puts builds them
  // itself.
  return rebuildIndexes(txn,
                        elementKind == kVertexWord ? ElementKind::kVertex : ElementKind::kEdge);
}

Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::indexLookup(
    Transaction txn, std::optional<std::string_view> label, std::string_view propertyKey,
    PredicateKind predicate, const PropertyValue& value, const PropertyValue* upper,
    ScanBookmark* bookmark) {
  auto indexed = keyIsIndexed(txn, ElementKind::kVertex, propertyKey);
  if (!indexed) return fail(indexed.error());
  if (!*indexed) return fail(Error::PropertyNotIndexed);
  try {
    // Nothing to scan: the scan is at its end at once.
    auto nothing = [bookmark] {
      markScanEnd(bookmark);
      return emptyIterator<std::uint64_t>();
    };
    if (!indexServesPredicate(predicate)) return nothing();
    // Only texts contain texts.
    if (predicate == PredicateKind::kContainingIgnoreCase && !value.isText()) return nothing();
    const bool needsUpper =
        predicate == PredicateKind::kInside || predicate == PredicateKind::kBetween;
    if (needsUpper && upper == nullptr) return nothing();

    auto propertyId = dictLookup(txn, Table::kVertexPropertyDict, propertyKey);
    if (!propertyId) return fail(propertyId.error());
    if (!*propertyId) return nothing();
    std::uint16_t firstLabel = 1;
    std::uint16_t lastLabel = 0;
    if (label) {
      auto labelId = dictLookup(txn, Table::kVertexLabelDict, *label);
      if (!labelId) return fail(labelId.error());
      if (!*labelId) return nothing();
      firstLabel = lastLabel = **labelId;
    } else {
      auto highest = get(txn, Table::kVertexLabelDict, kNextIdKey);
      if (!highest) return fail(highest.error());
      if (!*highest || (*highest)->size() < 2) return nothing();
      lastLabel = loadBe16((*highest)->data());
    }
    if (lastLabel == 0) return nothing();

    std::optional<PropertyValue> upperValue;
    if (needsUpper) upperValue = *upper;
    auto scan = std::make_unique<IndexScan>(*this, txn, predicate, value, std::move(upperValue),
                                            **propertyId, firstLabel, lastLabel, bookmark);
    KORVANE_TRY_VOID(scan->open());
    return StoreIteratorPtr<std::uint64_t>(std::move(scan));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::findVerticesByProperty(
    Transaction txn, std::string_view propertyKey, PredicateKind predicate,
    const PropertyValue& value, const PropertyValue* upper, ScanBookmark* bookmark) {
  return indexLookup(txn, std::nullopt, propertyKey, predicate, value, upper, bookmark);
}

Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::findVerticesOfLabelByProperty(
    Transaction txn, std::string_view label, std::string_view propertyKey, PredicateKind predicate,
    const PropertyValue& value, const PropertyValue* upper) {
  return indexLookup(txn, label, propertyKey, predicate, value, upper, nullptr);
}

Result<std::optional<std::uint64_t>> LayoutBStore::findVertexByKey(Transaction txn,
                                                                   std::string_view propertyKey,
                                                                   const PropertyValue& value,
                                                                   Deadline deadline) {
  auto indexed = keyIsIndexed(txn, ElementKind::kVertex, propertyKey);
  if (!indexed) return fail(indexed.error());
  if (*indexed) {
    auto found =
        findVerticesByProperty(txn, propertyKey, PredicateKind::kEq, value, nullptr, nullptr);
    if (!found) return fail(found.error());
    return (*found)->next();
  }

  auto propertyId = dictLookup(txn, Table::kVertexPropertyDict, propertyKey);
  if (!propertyId) return fail(propertyId.error());
  // No vertex has ever held the key.
  if (!*propertyId) return std::optional<std::uint64_t>();
  try {
    UnindexedScanBudget budget(propertyKey, deadline);
    auto cursor = Cursor::open(txn, dbi(Table::kVertices), Error::LmdbCursorOpenFailed,
                               Error::LmdbCursorGetFailed);
    if (!cursor) return fail(cursor.error());
    for (auto row = cursor->first();; row = cursor->next()) {
      if (!row) return fail(row.error());
      if (!*row) return std::optional<std::uint64_t>();
      if ((*row)->key.size() != 8) continue;
      KORVANE_TRY_VOID(budget.take());
      const std::uint64_t vertexId = loadBe64((*row)->key.data());
      auto stored = get(txn, Table::kVertexProperties, propertyRowKey(vertexId, **propertyId));
      if (!stored) return fail(stored.error());
      if (!*stored) continue;
      auto decoded = decodeSortableValue(**stored);
      if (decoded && propertyMatches(*decoded, PredicateKind::kEq, value, nullptr)) {
        return std::optional<std::uint64_t>(vertexId);
      }
    }
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::storage::layout_b
