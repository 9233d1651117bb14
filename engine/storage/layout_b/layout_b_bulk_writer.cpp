/*
 * Writes vertices, edges, properties and index rows into their tables for a bulk load. The typed
 * methods encode ids into big-endian keys and hand the row to put, which obtains the table's
 * cursor from cursorFor, stores the row and then records it with the store. The entries in
 * cursors_ carry the last known key of each table from one put to the next, and that key decides
 * between append and ordinary put. Loading in ascending key order therefore gets the most appends.
 */
#include "engine/storage/layout_b/layout_b_bulk_writer.h"

#include <new>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/lmdb_error.h"

namespace korvane::storage::layout_b {

namespace {}  // namespace

// Clearing each pointer makes a second call harmless, so the destructor may run after an explicit
// close and after the transaction has ended.
void BulkTableWriter::close() {
  for (TableCursor& table : cursors_) {
    if (table.cursor) mdb_cursor_close(table.cursor);
    table.cursor = nullptr;
  }
}

// Opens a table's cursor on first use and returns the same entry afterwards. The table's last key
// is read only at that moment; later put keeps it current.
Result<BulkTableWriter::TableCursor*> BulkTableWriter::cursorFor(Table table) {
  TableCursor& entry = cursors_[static_cast<std::size_t>(table)];
  if (entry.cursor) return &entry;
  if (int rc = mdb_cursor_open(txn_, store_.dbi(table), &entry.cursor); rc != MDB_SUCCESS) {
    entry.cursor = nullptr;
    return fail(lmdbError(rc, Error::LmdbCursorOpenFailed));
  }
  MDB_val key{0, nullptr};
  MDB_val value{0, nullptr};
  int rc = mdb_cursor_get(entry.cursor, &key, &value, MDB_LAST);
  if (rc == MDB_NOTFOUND) {
    entry.empty = true;
  } else if (rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbCursorGetFailed));
  } else {
    entry.empty = false;
    try {
      entry.lastKey.assign(viewOf(key));
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }
  return &entry;
}

Result<void> BulkTableWriter::put(Table table, std::string_view key, std::string_view value) {
  auto entry = cursorFor(table);
  if (!entry) return fail(entry.error());
  TableCursor& cursor = **entry;
  MDB_val k = valOf(key);
  MDB_val v = valOf(value);
  // An append is only offered when the key sorts after every key of the table; LMDB
  // would refuse it otherwise, and the ordinary put keeps the table correct.
  const bool append = cursor.empty || key > std::string_view(cursor.lastKey);
  // With "b" as last key, "c" is appended, while "a" or a second "b" takes the ordinary put, which
  // inserts or overwrites. string_view compares bytes as unsigned, as LMDB does by default.
  int rc = mdb_cursor_put(cursor.cursor, &k, &v, append ? MDB_APPEND : 0);
  // lastKey covers only what this writer knows. If the table holds a larger key after all, LMDB
  // refuses the append and the row is put the ordinary way.
  if (rc == MDB_KEYEXIST && append) rc = mdb_cursor_put(cursor.cursor, &k, &v, 0);
  if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbPutFailed));
  if (append) {
    try {
      cursor.lastKey.assign(key);
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
    cursor.empty = false;
  }
  return store_.recordDirectPut(txn_, table, key, value);
}

Result<void> BulkTableWriter::putVertex(std::uint64_t vertexId) {
  char key[8];
  // Big-endian bytes sort in numeric order: 255 ends in 00 FF and 256 in 01 00, so ascending ids
  // can be appended.
  storeBe<std::uint64_t>(key, vertexId);
  return put(Table::kVertices, {key, sizeof key}, {});
}

Result<void> BulkTableWriter::putEdge(std::uint64_t edgeId, std::uint64_t outVertexId,
                                      std::uint64_t inVertexId) {
  char key[8];
  char value[16];
  storeBe<std::uint64_t>(key, edgeId);
  storeBe<std::uint64_t>(value, outVertexId);
  storeBe<std::uint64_t>(value + 8, inVertexId);
  return put(Table::kEdges, {key, sizeof key}, {value, sizeof value});
}

Result<void> BulkTableWriter::putProperty(ElementKind kind, std::uint64_t elementId,
                                          std::uint16_t propertyId, const PropertyValue& value,
                                          bool indexed) {
  const bool vertex = kind == ElementKind::kVertex;
  // Eight bytes of element id and two of property id keep an element's properties side by side.
  char key[10];
  storeBe<std::uint64_t>(key, elementId);
  storeBe<std::uint16_t>(key + 8, propertyId);

  StorageForm storage;
  auto encoded = storage.encode(value);
  if (!encoded) return fail(encoded.error());
  const std::string_view form = *encoded;
  KORVANE_TRY_VOID(
      put(vertex ? Table::kVertexProperties : Table::kEdgeProperties, {key, sizeof key}, form));
  if (!indexed) return {};
  std::array<std::uint8_t, kIndexRowCapacity> row;
  // The index row is all key: label id, property, value and counter go into it, and its stored
  // value is empty.
  const std::size_t length =
      buildIndexRow(labelIdOf(elementId), propertyId, value, counterOf(elementId), row);
  return put(vertex ? Table::kVertexIndex : Table::kEdgeIndex,
             {reinterpret_cast<const char*>(row.data()), length}, {});
}

Result<bool> BulkTableWriter::keyIndexed(ElementKind kind, std::string_view key) {
  auto entry = indexCatalogKey(kind == ElementKind::kVertex ? "vertex" : "edge", {}, key);
  // A registration of such a key could never have been written.
  if (!entry) {
    return entry.error() == Error::NoSpaceLeft ? Result<bool>(false) : fail(entry.error());
  }
  auto found = store_.get(txn_, Table::kCatalog, *entry);
  if (!found) return fail(found.error());
  return found->has_value();
}

}  // namespace korvane::storage::layout_b
