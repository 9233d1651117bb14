// Layout A vertex scans: every vertex (vertex rows of the unnamed table) and the
// vertices of one label (label index rows of vertex_labels).

#include <limits>

#include "base/byte_order.h"
#include "engine/storage/layout_a/layout_a_paging.h"
#include "engine/storage/layout_a/layout_a_store.h"

namespace korvane::storage::layout_a {

namespace {

// Streams vertex ids one at a time from a key range: the vertex rows of the main table, or the
// index rows of one label. Each iterator positions itself on the first call to next() and moves
// forward until a key leaves its range, after which it keeps returning an empty result. The pager
// can end a scan early when a page is full, and it writes through the caller's bookmark, which
// must therefore outlive the iterator. Ids are big-endian in the keys, so byte order is id order.
bool isVertexRow(std::string_view key) {
  return key.size() == 10 && key.starts_with(kVertexRowPrefix);
}

// Every vertex in id order. It seeks by id at every call instead of stepping the
// cursor, so a writer may delete each vertex right after it is returned.
class VertexScan final : public StoreIterator<std::uint64_t> {
 public:
  VertexScan(Cursor cursor, ScanBookmark* bookmark)
      : cursor_(std::move(cursor)), pager_(bookmark) {}

  Result<std::optional<std::uint64_t>> next() override {
    if (done_) return std::optional<std::uint64_t>();
    Result<std::optional<CursorRow>> row = std::optional<CursorRow>();
    if (!started_) {
      row = seekStart(cursor_, pager_, kVertexRowPrefix);
      started_ = true;
    } else if (last_ == std::numeric_limits<std::uint64_t>::max()) {
      // Adding one to the highest id would wrap to 0 and restart the scan.
      return end();
    } else {
      // Lands on the next id present: after 7, with 12 the next row, it seeks 8 and finds 12,
      // whether or not 7 is still there.
      row = cursor_.seek(vertexRowKey(last_ + 1));
    }
    if (!row) return fail(row.error());
    if (!*row || !isVertexRow((*row)->key)) return end();
    last_ = loadBe64((*row)->key.data() + 2);
    // A full page stops the scan without calling end(), which would clear the `more` flag that
    // take() has just set.
    if (pager_.take((*row)->key)) done_ = true;
    return std::optional<std::uint64_t>(last_);
  }

 private:
  Result<std::optional<std::uint64_t>> end() {
    done_ = true;
    pager_.finished();
    return std::optional<std::uint64_t>();
  }

  Cursor cursor_;
  Pager pager_;
  std::uint64_t last_ = 0;
  bool started_ = false;
  bool done_ = false;
};

// The label index rows of one label: label id (4 bytes) + vertex id.
class LabelScan final : public StoreIterator<std::uint64_t> {
 public:
  LabelScan(Cursor cursor, std::uint32_t labelId, ScanBookmark* bookmark)
      : cursor_(std::move(cursor)), pager_(bookmark) {
    // Big-endian bytes keep a label's rows together in key order; id 5 becomes 00 00 00 05.
    appendBe32(prefix_, labelId);
  }

  Result<std::optional<std::uint64_t>> next() override {
    if (done_) return std::optional<std::uint64_t>();
    auto row = started_ ? cursor_.next() : seekStart(cursor_, pager_, prefix_);
    started_ = true;
    if (!row) return fail(row.error());
    // The table also holds names and counters, so the key length is checked as well as the prefix.
    if (!*row || (*row)->key.size() != kLabelIndexKeySize || !(*row)->key.starts_with(prefix_)) {
      done_ = true;
      pager_.finished();
      return std::optional<std::uint64_t>();
    }
    const std::uint64_t id = loadBe64((*row)->key.data() + 4);
    if (pager_.take((*row)->key)) done_ = true;
    return std::optional<std::uint64_t>(id);
  }

 private:
  Cursor cursor_;
  Pager pager_;
  std::string prefix_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace

Result<StoreIteratorPtr<std::uint64_t>> LayoutAStore::vertices(Transaction txn,
                                                               ScanBookmark* bookmark) {
  auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  return allocateIterator<std::uint64_t>(
      [&] { return std::make_unique<VertexScan>(std::move(*cursor), bookmark); });
}

Result<StoreIteratorPtr<std::uint64_t>> LayoutAStore::verticesByLabel(Transaction txn,
                                                                      std::string_view label,
                                                                      ScanBookmark* bookmark) {
  auto labelId = vertexLabelRowsId(txn, label);
  if (!labelId) return fail(labelId.error());
  // Tests whether an id was found, not its value, so the built-in label's 0 goes on to the scan.
  // An unknown label must still clear `more`, or a caller paging until it is 0 would not stop.
  if (!*labelId) {
    Pager(bookmark).finished();
    return emptyIterator<std::uint64_t>();
  }
  auto cursor = Cursor::open(txn, dbi(Table::kVertexLabels), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  return allocateIterator<std::uint64_t>(
      [&] { return std::make_unique<LabelScan>(std::move(*cursor), **labelId, bookmark); });
}

}  // namespace korvane::storage::layout_a
