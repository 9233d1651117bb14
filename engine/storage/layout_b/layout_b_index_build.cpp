// The index build: scan the property rows of one element kind, keep the rows of
// indexed keys, sort them (SortedRuns: in memory, or through spilled runs) and write
// them into the emptied index table in key order with MDB_APPEND.

#include <algorithm>
#include <new>

#include "base/byte_order.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/str_cat.h"
#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_index.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/sorted_runs.h"

namespace korvane::storage::layout_b {

namespace {

// The tables one build works on. `word` picks the catalog entries of the kind, `dictionary` turns
// their keys into ids, `properties` is scanned, `elements` tells whether a row's owner exists, and
// `index` is emptied and refilled.
struct IndexBuildTables {
  std::string_view word;
  Table elements;
  Table dictionary;
  Table properties;
  Table index;
};

IndexBuildTables indexBuildTablesOf(ElementKind kind) {
  if (kind == ElementKind::kVertex) {
    return {"vertex", Table::kVertices, Table::kVertexPropertyDict, Table::kVertexProperties,
            Table::kVertexIndex};
  }
  return {"edge", Table::kEdges, Table::kEdgePropertyDict, Table::kEdgeProperties,
          Table::kEdgeIndex};
}

// The last argument 0 makes mdb_drop delete the rows but keep the table and its handle, so the
// same dbi can be opened for writing right after.
Result<void> emptyTable(MDB_txn* txn, MDB_dbi dbi) {
  if (int rc = mdb_drop(txn, dbi, 0); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbDropFailed));
  }
  return {};
}

// Writes rows into the emptied index table; they arrive in ascending order, so the
// append path applies. A row out of order still goes in with a plain put.
class RowWriter {
 public:
  RowWriter(const IndexBuildOptions& options, std::string_view word, std::int64_t startMs)
      : options_(options), word_(word), startMs_(startMs) {}

  Result<void> open(MDB_txn* txn, MDB_dbi dbi) {
    auto cursor = Cursor::open(txn, dbi, Error::LmdbCursorOpenFailed, Error::LmdbCursorGetFailed);
    if (!cursor) return fail(cursor.error());
    cursor_ = std::move(*cursor);
    return {};
  }

  // MDB_APPEND refuses a key that is not above the table's last one. Any failed append is retried
  // as a plain put, and only the retry's error is reported.
  Result<void> write(std::string_view row) {
    MDB_val key = valOf(row);
    MDB_val empty{0, nullptr};
    if (mdb_cursor_put(cursor_.get(), &key, &empty, MDB_APPEND) != MDB_SUCCESS) {
      key = valOf(row);
      if (int rc = mdb_cursor_put(cursor_.get(), &key, &empty, 0); rc != MDB_SUCCESS) {
        return fail(
            lmdbError(rc, Error::LmdbPutFailed, mdb_txn_env(mdb_cursor_txn(cursor_.get()))));
      }
    }
    ++written_;
    // The zero test comes first because `progressEvery` is a divisor.
    if (options_.logProgress && options_.progressEvery != 0 &&
        written_ % options_.progressEvery == 0) {
      log::info(log_scope::kLmdbB, "create-index: ", word_, " wrote ", written_,
                " index rows, elapsed ", elapsedSeconds(), "s");
    }
    return {};
  }

  std::uint64_t written() const { return written_; }
  std::int64_t elapsedSeconds() const { return (monotonicMillis() - startMs_) / 1000; }

 private:
  // Held by reference, so the options must outlive the writer.
  const IndexBuildOptions& options_;
  std::string_view word_;
  std::int64_t startMs_;
  Cursor cursor_;
  std::uint64_t written_ = 0;
};

// Does the whole build and lets allocation exceptions escape; buildIndex turns them into errors.
// The order is: collect the indexed ids, scan and queue rows, empty the table, then drain the
// sorted rows into it.
Result<IndexBuildStats> buildIndexUnchecked(LayoutBStore& store, Transaction txn, ElementKind kind,
                                            const IndexBuildOptions& options) {
  const IndexBuildTables tables = indexBuildTablesOf(kind);
  IndexBuildStats stats;

  auto entries = scanIndexKeys(txn, store.dbi(Table::kCatalog));
  if (!entries) return fail(entries.error());
  // An entry's label is not looked at: once a key is indexed, its rows under every label are.
  std::vector<std::uint16_t> propertyIds;
  for (const IndexListing& entry : *entries) {
    if (entry.element != tables.word) continue;
    auto id = store.dictLookup(txn, tables.dictionary, entry.propertyKey);
    if (!id) return fail(id.error());
    // A key no element has used yet has no rows to index.
    if (*id) propertyIds.push_back(**id);
  }
  // A key registered with a label also has a label-less entry, so its id can turn up more than
  // once: 7, 3, 7 becomes 3, 7. The binary search in the scan needs the sorted order.
  std::sort(propertyIds.begin(), propertyIds.end());
  propertyIds.erase(std::unique(propertyIds.begin(), propertyIds.end()), propertyIds.end());
  if (propertyIds.empty()) {
    KORVANE_TRY_VOID(emptyTable(txn, store.dbi(tables.index)));
    return stats;
  }

  SortedRuns::Limits limits;
  limits.maxRows = options.runRows;
  SortedRuns runs(std::string(store.path()), strCat(tables.word, "_reindex_runs."), limits,
                  options.runDirectory);
  const std::int64_t startMs = monotonicMillis();
  auto elapsed = [startMs] { return (monotonicMillis() - startMs) / 1000; };

  {
    auto cursor = Cursor::open(txn, store.dbi(tables.properties), Error::LmdbCursorOpenFailed,
                               Error::LmdbCursorGetFailed);
    if (!cursor) return fail(cursor.error());
    // Property keys begin with the big-endian element id, so one element's rows are neighbours and
    // a single existence lookup serves them all. `lastKnown` keeps an element with id 0 from
    // matching the initial value without a lookup.
    std::uint64_t lastElement = 0;
    bool lastKnown = false;
    bool lastExists = false;
    std::array<std::uint8_t, kIndexRowCapacity> row{};
    for (auto entry = cursor->first();; entry = cursor->next()) {
      if (!entry) return fail(entry.error());
      if (!*entry) break;
      const auto [key, value] = **entry;
      ++stats.scanned;
      if (options.logProgress && options.progressEvery != 0 &&
          stats.scanned % options.progressEvery == 0) {
        log::info(log_scope::kLmdbB, "create-index: ", tables.word, " scanned ", stats.scanned,
                  " property rows, queued ", stats.queued, " index rows, elapsed ", elapsed(), "s");
      }
      // A key holds 8 bytes of element id, then 2 bytes of property id. Shorter keys are passed
      // over, though already counted as scanned.
      if (key.size() < 10) continue;
      const std::uint16_t propertyId = loadBe16(key.data() + 8);
      if (!std::binary_search(propertyIds.begin(), propertyIds.end(), propertyId)) continue;
      const std::uint64_t elementId = loadBe64(key.data());
      if (!lastKnown || elementId != lastElement) {
        auto exists = store.get(txn, tables.elements, u64Key(elementId));
        if (!exists) return fail(exists.error());
        lastElement = elementId;
        lastKnown = true;
        lastExists = exists->has_value();
      }
      // A row whose element is gone must not be indexed: where the index form decides alone, the
      // lookup returns the vertex without checking that it exists.
      if (!lastExists) continue;
      auto decoded = decodeSortableValue(value);
      if (!decoded) continue;
      // The id is split so that rows sort by label, property, value and then counter, the order
      // IndexScan walks. The lookup joins the parts again: label 2 and counter 5 give
      // 0x0002000000000005.
      const std::size_t length =
          buildIndexRow(labelIdOf(elementId), propertyId, *decoded, counterOf(elementId), row);
      KORVANE_TRY_VOID(runs.add({reinterpret_cast<const char*>(row.data()), length}));
      ++stats.queued;
    }
  }

  // Emptied only after the scan, so a scan error leaves the old index rows untouched. It must come
  // before the writer starts, since appending needs every new key to lie above those already in
  // the table.
  KORVANE_TRY_VOID(emptyTable(txn, store.dbi(tables.index)));
  if (options.logProgress) {
    log::info(log_scope::kLmdbB, "create-index: sorting ", stats.queued, " index rows after ",
              stats.scanned, " property rows");
  }

  // Taken before drain, which can spill one more run: with two runs spilled so far and rows still
  // buffered, this stays 2 while `runRows` ends up with three entries.
  stats.runsSpilledDuringScan = runs.spilledRuns().size();
  RowWriter writer(options, tables.word, startMs);
  KORVANE_TRY_VOID(writer.open(txn, store.dbi(tables.index)));
  auto drained = runs.drain([&writer](std::string_view row) { return writer.write(row); });
  if (!drained) return fail(drained.error());
  stats.runRows = runs.spilledRuns();
  stats.written = writer.written();
  if (options.logProgress) {
    log::info(log_scope::kLmdbB, "create-index: ", tables.word, " complete, scanned ",
              stats.scanned, ", wrote ", stats.written, ", elapsed ", elapsed(), "s");
  }
  stats.runDirectory = runs.folder();
  return stats;
}

}  // namespace

// string_view compares chars as unsigned bytes, as LMDB does: 0x7f sorts before 0x80, and "ab"
// before "abc".
bool compareIndexRows(std::string_view a, std::string_view b) { return a < b; }

// Both exceptions become OutOfMemory; length_error is what a string or vector throws when asked to
// grow past its maximum size. A failure while draining leaves the index partly filled inside the
// transaction, so the caller must not commit it.
Result<IndexBuildStats> buildIndex(LayoutBStore& store, Transaction txn, ElementKind kind,
                                   const IndexBuildOptions& options) {
  try {
    return buildIndexUnchecked(store, txn, kind, options);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return fail(Error::OutOfMemory);
  }
}

// registerIndex calls this after its catalog puts in the same transaction, and that order matters:
// the build takes its keys from the catalog, so a key not yet entered there would get no rows.
Result<void> LayoutBStore::rebuildIndexes(Transaction txn, ElementKind kind) {
  IndexBuildOptions options;
  options.logProgress = logIndexProgress();
  auto built = buildIndex(*this, txn, kind, options);
  if (!built) return fail(built.error());
  return {};
}

}  // namespace korvane::storage::layout_b
