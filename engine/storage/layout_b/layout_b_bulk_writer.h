#pragma once
// Direct table writes for bulk loads into a Layout B store. Rows go in through one
// cursor per table: as appends while the key sorts after the table's last key, as
// ordinary puts otherwise, so a load into a non-empty table stays correct. Every put
// is recorded in the store's log exactly as walPut records it (nothing of a bulk load
// escapes the log), and a property row of an indexed key gets its index row in the
// same transaction.
//
// A writer lives inside one write transaction begun with the store's beginWrite;
// close() (or the destructor) closes its cursors, which has to happen before that
// transaction is committed or aborted.

#include <lmdb.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "engine/storage/property_value.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_b {

class LayoutBStore;

class BulkTableWriter {
 public:
  BulkTableWriter(LayoutBStore& store, Transaction txn) : store_(store), txn_(txn) {}
  ~BulkTableWriter() { close(); }
  BulkTableWriter(const BulkTableWriter&) = delete;
  BulkTableWriter& operator=(const BulkTableWriter&) = delete;

  // One row of any named table. LmdbCursorOpenFailed, LmdbCursorGetFailed,
  // LmdbPutFailed, or the log's refusal (WalRecordTooLarge, OutOfMemory).
  Result<void> put(Table table, std::string_view key, std::string_view value);

  Result<void> putVertex(std::uint64_t vertexId);
  Result<void> putEdge(std::uint64_t edgeId, std::uint64_t outVertexId, std::uint64_t inVertexId);
  // The property row of an element (values of any length are stored whole) and, when
  // `indexed`, its index row.
  Result<void> putProperty(ElementKind kind, std::uint64_t elementId, std::uint16_t propertyId,
                           const PropertyValue& value, bool indexed);

  // Whether property `key` of `kind` has a registered index (its label-less entry).
  Result<bool> keyIndexed(ElementKind kind, std::string_view key);

  void close();

 private:
  struct TableCursor {
    MDB_cursor* cursor = nullptr;
    bool empty = true;    // the table had no row when the cursor was opened
    std::string lastKey;  // the largest key in the table, as far as this writer knows
  };
  Result<TableCursor*> cursorFor(Table table);

  LayoutBStore& store_;
  Transaction txn_;
  std::array<TableCursor, kTableCount> cursors_{};
};

}  // namespace korvane::storage::layout_b
