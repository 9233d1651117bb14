// Layout B whole-graph scans and counts. Ids carry their label in the top bits, so
// the vertices or edges of one label are one contiguous key range.

#include <new>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_edge_label.h"
#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::storage::layout_b {

namespace {

// Element ids in key order; with a label, only the ids of that label. With a
// bookmark, resumes after its position and keeps it at the last row yielded.
class IdScan {
 public:
  IdScan(Cursor cursor, std::optional<std::uint16_t> labelId, ScanBookmark* bookmark)
      : cursor_(std::move(cursor)), labelId_(labelId), bookmark_(bookmark) {}

  // The first call seeks and later calls step the cursor. Once the end is met, done_ answers
  // without touching the cursor, so calling again after the end keeps giving an empty row.
  Result<std::optional<CursorRow>> next() {
    if (done_) return std::optional<CursorRow>();
    Result<std::optional<CursorRow>> row = std::optional<CursorRow>();
    if (started_) {
      row = cursor_.next();
    } else {
      // With a label the scan starts at that label's sequence number 1: label 3 gives 3 << 48 | 1,
      // which is 0x0003000000000001. An id with zero in its low 48 bits would be passed over.
      // Without a label the start key is empty and sorts before all others.
      const std::string start =
          labelId_ ? u64Key(static_cast<std::uint64_t>(*labelId_) << 48 | 1) : std::string();
      row = resumeScan(cursor_, start, bookmark_);
    }
    started_ = true;
    if (!row) return fail(row.error());
    // The order of the tests matters: the row must exist before its key is read, and the key must
    // be 8 bytes before loadBe64 reads it. As ids sort by label, the first foreign label ends the
    // range: a scan of label 3 stops at 0x0004000000000001.
    if (!*row || (*row)->key.size() != 8 ||
        (labelId_ && labelIdOf(loadBe64((*row)->key.data())) != *labelId_)) {
      done_ = true;
      markScanEnd(bookmark_);
      return std::optional<CursorRow>();
    }
    markScanPosition(bookmark_, (*row)->key);
    return row;
  }

 private:
  Cursor cursor_;
  std::optional<std::uint16_t> labelId_;
  // Not owned, and null when the caller keeps no position, as in labelCounts. A bookmark that is
  // given has to outlive the scan, which writes to it on each step.
  ScanBookmark* bookmark_;
  bool started_ = false;
  bool done_ = false;
};

class VertexScanIterator final : public StoreIterator<std::uint64_t> {
 public:
  explicit VertexScanIterator(IdScan scan) : scan_(std::move(scan)) {}

  Result<std::optional<std::uint64_t>> next() override {
    auto row = scan_.next();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::uint64_t>();
    // IdScan yields only rows with an 8-byte key, so this read stays in bounds. The row's value is
    // not needed.
    return std::optional<std::uint64_t>(loadBe64((*row)->key.data()));
  }

 private:
  IdScan scan_;
};

// Joins the edge id from the key with the two vertex ids from the value. The label is filled in
// through the store and the transaction, so both must stay alive as long as the iterator.
class EdgeScanIterator final : public StoreIterator<EdgeEntry> {
 public:
  // With a label text the scan covers that label only and reports it as given.
  EdgeScanIterator(LayoutBStore& store, Transaction txn, IdScan scan, std::string_view label)
      : store_(store), txn_(txn), scan_(std::move(scan)), labels_(label) {}

  Result<std::optional<EdgeEntry>> next() override {
    auto row = scan_.next();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<EdgeEntry>();
    // Bytes 0 to 7 hold the out vertex and bytes 8 to 15 the in vertex. A value of another length
    // fails the scan instead of being skipped.
    if ((*row)->value.size() != 16) return fail(Error::MalformedEdgeRecord);
    EdgeEntry edge;
    edge.edgeId = loadBe64((*row)->key.data());
    edge.outVertexId = loadBe64((*row)->value.data());
    edge.inVertexId = loadBe64((*row)->value.data() + 8);
    KORVANE_TRY_VOID(labels_.fill(store_, txn_, edge));
    return std::optional<EdgeEntry>(std::move(edge));
  }

 private:
  LayoutBStore& store_;
  Transaction txn_;
  IdScan scan_;
  EdgeLabelCache labels_;
};

// Opens the cursor without moving it. The seek waits for the first next(), so an empty table shows
// up there and not here.
Result<IdScan> openIdScan(LayoutBStore& store, Transaction txn, Table table,
                          std::optional<std::uint16_t> labelId, ScanBookmark* bookmark) {
  auto cursor = Cursor::open(txn, store.dbi(table), Error::LmdbCursorFailed);
  if (!cursor) return fail(cursor.error());
  return IdScan(std::move(*cursor), labelId, bookmark);
}

// The label id a scan by label covers; none when no element ever had the label.
Result<std::optional<std::uint16_t>> scanLabel(LayoutBStore& store, Transaction txn,
                                               Table dictionary, std::string_view label) {
  return store.dictLookup(txn, dictionary, label);
}

// LMDB keeps the entry count with the table, so this costs the same for a large table as for a
// small one and sees the state of the given transaction.
Result<std::uint64_t> entryCount(MDB_txn* txn, MDB_dbi dbi) {
  MDB_stat stat;
  if (int rc = mdb_stat(txn, dbi, &stat); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbStatFailed));
  }
  return static_cast<std::uint64_t>(stat.ms_entries);
}

}  // namespace

Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::vertices(Transaction txn,
                                                               ScanBookmark* bookmark) {
  auto scan = openIdScan(*this, txn, Table::kVertices, std::nullopt, bookmark);
  if (!scan) return fail(scan.error());
  return allocateIterator<std::uint64_t>(
      [&] { return std::make_unique<VertexScanIterator>(std::move(*scan)); });
}

// A label with no dictionary entry is not an error: the caller gets an empty iterator.
Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::verticesByLabel(Transaction txn,
                                                                      std::string_view label,
                                                                      ScanBookmark* bookmark) {
  auto labelId = scanLabel(*this, txn, Table::kVertexLabelDict, label);
  if (!labelId) return fail(labelId.error());
  if (!*labelId) {
    // No IdScan exists on this path to mark the end, so it is done here. Without it a caller that
    // resumes from the bookmark would not learn that the scan is over.
    markScanEnd(bookmark);
    return emptyIterator<std::uint64_t>();
  }
  auto scan = openIdScan(*this, txn, Table::kVertices, *labelId, bookmark);
  if (!scan) return fail(scan.error());
  return allocateIterator<std::uint64_t>(
      [&] { return std::make_unique<VertexScanIterator>(std::move(*scan)); });
}

Result<StoreIteratorPtr<EdgeEntry>> LayoutBStore::edges(Transaction txn, ScanBookmark* bookmark) {
  auto scan = openIdScan(*this, txn, Table::kEdges, std::nullopt, bookmark);
  if (!scan) return fail(scan.error());
  return allocateIterator<EdgeEntry>([&] {
    return std::make_unique<EdgeScanIterator>(*this, txn, std::move(*scan), std::string_view());
  });
}

// Unlike edges(), which passes an empty label, this hands the label text on, so the iterator need
// not look up a name it already has.
Result<StoreIteratorPtr<EdgeEntry>> LayoutBStore::edgesByLabel(Transaction txn,
                                                               std::string_view label,
                                                               ScanBookmark* bookmark) {
  auto labelId = scanLabel(*this, txn, Table::kEdgeLabelDict, label);
  if (!labelId) return fail(labelId.error());
  if (!*labelId) {
    markScanEnd(bookmark);
    return emptyIterator<EdgeEntry>();
  }
  auto scan = openIdScan(*this, txn, Table::kEdges, *labelId, bookmark);
  if (!scan) return fail(scan.error());
  return allocateIterator<EdgeEntry>(
      [&] { return std::make_unique<EdgeScanIterator>(*this, txn, std::move(*scan), label); });
}

Result<std::uint64_t> LayoutBStore::vertexCount(Transaction txn) {
  return entryCount(txn, dbi(Table::kVertices));
}

Result<std::uint64_t> LayoutBStore::edgeCount(Transaction txn) {
  return entryCount(txn, dbi(Table::kEdges));
}

// Counts by walking each label's key range, so the cost grows with the number of elements, unlike
// vertexCount and edgeCount.
Result<std::vector<LabelCount>> LayoutBStore::labelCounts(Transaction txn, ElementKind kind) {
  const Table dictionary =
      kind == ElementKind::kVertex ? Table::kVertexLabelDict : Table::kEdgeLabelDict;
  const Table elements = kind == ElementKind::kVertex ? Table::kVertices : Table::kEdges;
  std::vector<LabelCount> counts;
  try {
    auto names = Cursor::open(txn, dbi(dictionary), Error::LmdbCursorOpenFailed);
    if (!names) return fail(names.error());
    // The reverse rows [0x00][label id] come in label id order.
    for (auto row = names->seek(std::string_view("\0", 1));; row = names->next()) {
      if (!row) return fail(row.error());
      // A reverse key is a zero byte and a two-byte id: 00 00 03 is label 3. A key of another
      // shape lies past these rows and ends the loop.
      if (!*row || (*row)->key.size() != 3 || (*row)->key[0] != '\0') break;
      const std::uint16_t labelId = loadBe16((*row)->key.data() + 1);
      auto scan = openIdScan(*this, txn, elements, labelId, nullptr);
      if (!scan) return fail(scan.error());
      std::uint64_t count = 0;
      for (;;) {
        auto element = scan->next();
        if (!element) return fail(element.error());
        if (!*element) break;
        ++count;
      }
      // A label that has a dictionary row but no elements is left out. The inner scan has its own
      // cursor, so the name row is still in place here, and the name is copied because the result
      // outlives the transaction.
      if (count > 0) counts.push_back(LabelCount{std::string((*row)->value), count});
    }
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return counts;
}

}  // namespace korvane::storage::layout_b
