// Layout A's ordered walk over a number index: the rows of a key's index from either
// end, for selections that want the first n vertices in the key's value order and
// would otherwise read every vertex.
//
// A key's index rows are its prefix, the value's index form, then the vertex id. Only
// numbers share one form whose byte order is their value order (kind byte 02, then a
// double's sortable bits), and a number row is the only row of 17 bytes after the
// prefix. Rows of nulls (no form) and of ids (8 bytes, no kind byte) sort by the ids'
// first byte, so most land outside the number band and are told by the band's ends:
// the walk is refused unless the key's lowest and highest rows are both numbers. A
// null or id row can hide inside the band only when that id's first byte is 02 (ids
// from 2^57 to 3 * 2^56). Every null row belongs to a vertex, so the walk is refused
// while any vertex holds such an id. An id row is written only for an id value set
// while the index is registered, and such a value reads back as an integer: the row
// is out of step with it (index lookups miss it too), and the walk fails with
// Unsupported when it meets one (its length gives it away). As in Layout B, a NaN
// lowest is refused: a negative NaN sorts below every number here although the value
// order puts NaN last.
//
// Walking down, each run of one form is read forward from its first row, which keeps
// its rows in ascending id order, as a scan meets them. A walk over one label skips
// the rows of other vertices; after more of them than the label holds vertices (or
// a floor of a few pages) it gives up with Unsupported, so that it never costs much
// more than reading the label's own rows.

#include <algorithm>
#include <cmath>
#include <new>

#include "base/byte_order.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_format.h"

namespace korvane::storage::layout_a {

namespace {

constexpr std::size_t kNumberRowSize = 1 + 8 + 8;
constexpr std::uint64_t kBandFirstId = std::uint64_t{kNumberIndexKind} << 56;
constexpr std::uint64_t kBandEndId = std::uint64_t{kNumberIndexKind + 1} << 56;
// Rows of other labels a one-label walk may pass before it gives up, at the least.
constexpr std::uint64_t kMinSkippedRows = 4096;

// The first key past every key that starts with `prefix` (which starts with "I").
std::string pastPrefix(std::string prefix) {
  while (!prefix.empty() && static_cast<std::uint8_t>(prefix.back()) == 0xFF) prefix.pop_back();
  prefix.back() = static_cast<char>(static_cast<std::uint8_t>(prefix.back()) + 1);
  return prefix;
}

class NumberIndexWalk final : public StoreIterator<NumberIndexRow> {
 public:
  NumberIndexWalk(LayoutAStore& store, MDB_txn* txn, Cursor cursor, std::string prefix,
                  bool fromHighest)
      : store_(store),
        txn_(txn),
        cursor_(std::move(cursor)),
        prefix_(std::move(prefix)),
        fromHighest_(fromHighest) {}

  // Restricts the walk to the vertices listed under `labelId`, passing at most
  // `skipLimit` rows of others.
  void onlyLabel(std::uint32_t labelId, std::uint64_t skipLimit) {
    labelId_ = labelId;
    skipLimit_ = skipLimit;
  }

  // Checks the band's ends and places the walk before its first row; false for a key
  // without rows, Unsupported for one whose rows are not all numbers.
  Result<bool> open() {
    auto low = cursor_.seek(prefix_);
    if (!low) return fail(low.error());
    if (!*low || !(*low)->key.starts_with(prefix_)) return false;
    if (!isNumberRow((*low)->key) || std::isnan(numberOf((*low)->key))) {
      return fail(Error::Unsupported);
    }
    std::string lowKey((*low)->key);
    auto high = cursor_.seek(pastPrefix(prefix_));
    if (!high) return fail(high.error());
    high = *high ? cursor_.prev() : cursor_.last();
    if (!high) return fail(high.error());
    if (!*high || !isNumberRow((*high)->key)) return fail(Error::Unsupported);
    start_ = fromHighest_ ? prefix_ + std::string(formOf((*high)->key)) : std::move(lowKey);
    return true;
  }

  Result<std::optional<NumberIndexRow>> next() override {
    try {
      for (;;) {
        auto row = step();
        if (!row) return fail(row.error());
        if (!*row) return std::optional<NumberIndexRow>();
        // The scan reads vertex rows or label rows; a row out of step with them (its
        // vertex gone) is passed over as lookups pass it.
        auto listed = labelId_
                          ? store_.get(txn_, Table::kVertexLabels, labelIndexKey(*labelId_, id_))
                          : store_.get(txn_, Table::kMain, vertexRowKey(id_));
        if (!listed) return fail(listed.error());
        if (!*listed) {
          if (labelId_ && ++skipped_ > skipLimit_) return fail(Error::Unsupported);
          continue;
        }
        return std::optional<NumberIndexRow>(NumberIndexRow{id_, number_});
      }
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }

 private:
  bool isNumberRow(std::string_view key) const {
    return key.size() == prefix_.size() + kNumberRowSize && key.starts_with(prefix_) &&
           static_cast<std::uint8_t>(key[prefix_.size()]) == kNumberIndexKind;
  }
  std::string_view formOf(std::string_view key) const { return key.substr(prefix_.size(), 9); }
  double numberOf(std::string_view key) const {
    return layout_b::doubleFromSortableBits(loadBe64(key.data() + prefix_.size() + 1));
  }

  // Moves to the next row in walk order; false past the last.
  Result<bool> step() {
    if (!started_) {
      started_ = true;
      return land(cursor_.seek(start_));
    }
    auto row = cursor_.next();
    if (!row) return fail(row.error());
    const bool inKey = *row && (*row)->key.starts_with(prefix_);
    if (!fromHighest_) return inKey ? land(std::move(row)) : Result<bool>(false);
    if (inKey && !isNumberRow((*row)->key)) return fail(Error::Unsupported);
    if (inKey && (*row)->key.starts_with(run_)) return land(std::move(row));
    // The run is over: the form below it is the last row before the run's first.
    auto first = cursor_.seek(run_);
    if (!first) return fail(first.error());
    auto below = *first ? cursor_.prev() : cursor_.last();
    if (!below) return fail(below.error());
    if (!*below || !(*below)->key.starts_with(prefix_)) return false;
    if (!isNumberRow((*below)->key)) return fail(Error::Unsupported);
    return land(cursor_.seek(prefix_ + std::string(formOf((*below)->key))));
  }

  // Takes `row` as the current one. open() saw numbers at both ends, so any other row
  // here is a null or id row inside the band.
  Result<bool> land(Result<std::optional<CursorRow>> row) {
    if (!row) return fail(row.error());
    if (!*row || !isNumberRow((*row)->key)) return fail(Error::Unsupported);
    const std::string_view key = (*row)->key;
    run_.assign(key.substr(0, prefix_.size() + 9));
    number_ = numberOf(key);
    id_ = loadBe64(key.data() + prefix_.size() + 9);
    return true;
  }

  LayoutAStore& store_;
  MDB_txn* txn_;
  Cursor cursor_;
  std::string prefix_;
  bool fromHighest_;
  std::string start_;
  bool started_ = false;
  std::optional<std::uint32_t> labelId_;
  std::uint64_t skipLimit_ = 0;
  std::uint64_t skipped_ = 0;
  // The prefix and form of the current row, its number and its vertex.
  std::string run_;
  double number_ = 0;
  std::uint64_t id_ = 0;
};

}  // namespace

Result<StoreIteratorPtr<NumberIndexRow>> LayoutAStore::walkNumberIndex(
    Transaction txn, std::optional<std::string_view> label, std::string_view propertyKey,
    bool fromHighest) {
  auto indexed = hasPropertyIndex(txn, "vertex", "", propertyKey);
  if (!indexed) return fail(indexed.error());
  if (!*indexed) return fail(Error::PropertyNotIndexed);
  try {
    auto prefix = indexRowPrefix(propertyKey);
    if (!prefix) return fail(prefix.error());
    std::optional<std::uint32_t> labelId;
    std::uint64_t skipLimit = 0;
    if (label) {
      auto known = vertexLabelRowsId(txn, *label);
      if (!known) return fail(known.error());
      if (!*known) return emptyIterator<NumberIndexRow>();
      labelId = *known;
      auto count = get(txn, Table::kVertexLabels, labelCounterKey(*labelId));
      if (!count) return fail(count.error());
      const std::uint64_t listed =
          (*count && (*count)->size() == 8) ? loadBe64((*count)->data()) : 0;
      skipLimit = std::max(listed, kMinSkippedRows);
    }
    {
      auto vertices = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
      if (!vertices) return fail(vertices.error());
      auto inBand = vertices->seek(vertexRowKey(kBandFirstId));
      if (!inBand) return fail(inBand.error());
      if (*inBand && (*inBand)->key.size() == vertexRowKey(0).size() &&
          (*inBand)->key.starts_with(kVertexRowPrefix) &&
          loadBe64((*inBand)->key.data() + kVertexRowPrefix.size()) < kBandEndId) {
        return fail(Error::Unsupported);
      }
    }
    auto cursor = Cursor::open(txn, dbi(Table::kPropertyIndex), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    auto walk = std::make_unique<NumberIndexWalk>(*this, txn, std::move(*cursor),
                                                  std::move(*prefix), fromHighest);
    if (labelId) walk->onlyLabel(*labelId, skipLimit);
    auto rows = walk->open();
    if (!rows) return fail(rows.error());
    if (!*rows) return emptyIterator<NumberIndexRow>();
    return StoreIteratorPtr<NumberIndexRow>(std::move(walk));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::storage::layout_a
