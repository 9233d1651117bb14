// Layout B's ordered walk over a number index: the rows of a key's index from either
// end, for selections that want the first n vertices in the key's value order and
// would otherwise read every vertex.
//
// Each label section of the index is sorted by index form, then by counter. Only
// numbers share one form kind whose byte order is their value order (a double's
// sortable bits), so a section is walked only when its lowest and highest rows are
// both numbers: every row between them is one too. A negative NaN sorts below every
// number there although the value order puts NaN last, so a section whose lowest row
// is a NaN is refused as well. Walking down, each run of one form is read forward
// from its first row, which keeps its rows in ascending id order, as a scan meets
// them.

#include <cmath>
#include <new>
#include <vector>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::storage::layout_b {

namespace {

// Label id and property id.
constexpr std::size_t kSectionSize = 4;
constexpr std::size_t kNumberFormSize = 9;
constexpr std::size_t kNumberRowSize = kSectionSize + kNumberFormSize + 6;
// Past every form kind: the first key after a section's rows.
constexpr char kPastForms = '\xFF';
// A walk over every label merges one cursor per label; beyond this many labels the
// caller reads the values another way.
constexpr std::uint32_t kMaxMergedLabels = 64;

bool isNumberRow(std::string_view key, std::string_view section) {
  return key.size() == kNumberRowSize && key.starts_with(section) &&
         static_cast<std::uint8_t>(key[kSectionSize]) == kFormInteger;
}

std::string_view formOf(std::string_view key) { return key.substr(kSectionSize, kNumberFormSize); }

double numberOf(std::string_view key) {
  return doubleFromSortableBits(loadBe64(key.data() + kSectionSize + 1));
}

// The rows of one label section, in form order from one end; within a form in
// counter order.
class SectionWalk {
 public:
  SectionWalk(Cursor cursor, std::uint16_t label, std::uint16_t propertyId, bool fromHighest)
      : cursor_(std::move(cursor)), label_(label), fromHighest_(fromHighest) {
    appendBe16(section_, label);
    appendBe16(section_, propertyId);
  }

  // Places the walk on its first row; false for an empty section, Unsupported for one
  // that holds anything but numbers or has a NaN lowest.
  Result<bool> open() {
    auto low = cursor_.seek(section_);
    if (!low) return fail(low.error());
    if (!*low || !(*low)->key.starts_with(section_)) return false;
    if (!isNumberRow((*low)->key, section_) || std::isnan(numberOf((*low)->key))) {
      return fail(Error::Unsupported);
    }
    std::string lowKey((*low)->key);
    auto high = cursor_.seek(section_ + kPastForms);
    if (!high) return fail(high.error());
    high = *high ? cursor_.prev() : cursor_.last();
    if (!high) return fail(high.error());
    if (!*high || !isNumberRow((*high)->key, section_)) return fail(Error::Unsupported);
    if (!fromHighest_) return land(cursor_.seek(lowKey));
    return startRun(formOf((*high)->key));
  }

  // Moves to the next row; false at the end of the section.
  Result<bool> advance() {
    auto row = cursor_.next();
    if (!row) return fail(row.error());
    if (*row && (*row)->key.starts_with(section_) &&
        (!fromHighest_ || formOf((*row)->key) == form_)) {
      return land(std::move(row));
    }
    if (!fromHighest_) return false;
    // The run is over: the form below it is the last row before the run's first.
    auto first = cursor_.seek(section_ + form_);
    if (!first) return fail(first.error());
    auto below = *first ? cursor_.prev() : cursor_.last();
    if (!below) return fail(below.error());
    if (!*below || !(*below)->key.starts_with(section_)) return false;
    return startRun(formOf((*below)->key));
  }

  std::string_view form() const { return form_; }
  double number() const { return number_; }
  std::uint64_t counter() const { return counter_; }
  std::uint16_t label() const { return label_; }

 private:
  Result<bool> startRun(std::string_view form) {
    const std::string start = section_ + std::string(form);
    return land(cursor_.seek(start));
  }

  // Takes `row` as the current one; the guard in open() made every row of the section
  // a number row.
  Result<bool> land(Result<std::optional<CursorRow>> row) {
    if (!row) return fail(row.error());
    if (!*row || !isNumberRow((*row)->key, section_)) return fail(Error::Unsupported);
    const std::string_view key = (*row)->key;
    form_.assign(formOf(key));
    number_ = numberOf(key);
    counter_ = loadCounter48(key.data() + key.size() - 6);
    return true;
  }

  Cursor cursor_;
  std::string section_;
  std::uint16_t label_;
  bool fromHighest_;
  std::string form_;
  double number_ = 0;
  std::uint64_t counter_ = 0;
};

// Merges the section walks: the best form next, equal forms in label order.
class NumberIndexWalk final : public StoreIterator<NumberIndexRow> {
 public:
  NumberIndexWalk(std::vector<SectionWalk> sections, bool fromHighest)
      : sections_(std::move(sections)), fromHighest_(fromHighest) {}

  Result<std::optional<NumberIndexRow>> next() override {
    try {
      for (;;) {
        if (current_ < sections_.size()) {
          auto more = sections_[current_].advance();
          if (!more) return fail(more.error());
          if (!*more) sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(current_));
        }
        current_ = sections_.size();
        if (sections_.empty()) return std::optional<NumberIndexRow>();
        std::size_t best = 0;
        for (std::size_t i = 1; i < sections_.size(); ++i) {
          const auto order = sections_[i].form().compare(sections_[best].form());
          if (fromHighest_ ? order > 0 : order < 0) best = i;
        }
        current_ = best;
        const SectionWalk& walk = sections_[best];
        // A counter of 0 names no vertex.
        if (walk.counter() == 0) continue;
        return std::optional<NumberIndexRow>(NumberIndexRow{
            (static_cast<std::uint64_t>(walk.label()) << 48) | walk.counter(), walk.number()});
      }
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }

 private:
  std::vector<SectionWalk> sections_;
  bool fromHighest_;
  // The section of the row last given; none before the first.
  std::size_t current_ = static_cast<std::size_t>(-1);
};

}  // namespace

Result<StoreIteratorPtr<NumberIndexRow>> LayoutBStore::walkNumberIndex(
    Transaction txn, std::optional<std::string_view> label, std::string_view propertyKey,
    bool fromHighest) {
  auto indexed = keyIsIndexed(txn, ElementKind::kVertex, propertyKey);
  if (!indexed) return fail(indexed.error());
  if (!*indexed) return fail(Error::PropertyNotIndexed);
  try {
    auto propertyId = dictLookup(txn, Table::kVertexPropertyDict, propertyKey);
    if (!propertyId) return fail(propertyId.error());
    if (!*propertyId) return emptyIterator<NumberIndexRow>();
    std::uint16_t firstLabel = 1;
    std::uint16_t lastLabel = 0;
    if (label) {
      auto labelId = dictLookup(txn, Table::kVertexLabelDict, *label);
      if (!labelId) return fail(labelId.error());
      if (!*labelId) return emptyIterator<NumberIndexRow>();
      firstLabel = lastLabel = **labelId;
    } else {
      auto highest = get(txn, Table::kVertexLabelDict, kNextIdKey);
      if (!highest) return fail(highest.error());
      if (!*highest || (*highest)->size() < 2) return emptyIterator<NumberIndexRow>();
      lastLabel = loadBe16((*highest)->data());
      if (lastLabel > kMaxMergedLabels) return fail(Error::Unsupported);
    }
    std::vector<SectionWalk> sections;
    for (std::uint32_t id = firstLabel; id != 0 && id <= lastLabel; ++id) {
      auto cursor = Cursor::open(txn, dbi(Table::kVertexIndex), Error::LmdbCursorOpenFailed,
                                 Error::LmdbCursorGetFailed);
      if (!cursor) return fail(cursor.error());
      SectionWalk walk(std::move(*cursor), static_cast<std::uint16_t>(id), **propertyId,
                       fromHighest);
      auto rows = walk.open();
      if (!rows) return fail(rows.error());
      if (*rows) sections.push_back(std::move(walk));
    }
    return StoreIteratorPtr<NumberIndexRow>(
        std::make_unique<NumberIndexWalk>(std::move(sections), fromHighest));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::storage::layout_b
