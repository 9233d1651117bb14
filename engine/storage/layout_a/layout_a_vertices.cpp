// Layout A vertex and property writes: adding, relabelling and deleting vertices, and
// setting vertex and edge properties with their index upkeep.

#include "base/byte_order.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/layout_a/layout_a_logged_put.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_a {

namespace {

// Compares byte by byte and folds only 'A' to 'Z', so "AbC" equals "aBc" while bytes outside ASCII
// must match exactly. relabelVertex uses it to recognise the default label, which has the fixed id
// 0.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The label id a vertex row holds: NotFound, DbGetFailed or MalformedRecord otherwise.
Result<std::uint32_t> vertexLabelId(LayoutAStore& store, MDB_txn* txn, std::uint64_t id) {
  auto row = store.get(txn, Table::kMain, vertexRowKey(id), Error::DbGetFailed);
  if (!row) return fail(row.error());
  if (!*row) return fail(Error::NotFound);
  // A vertex row is exactly a four-byte big-endian label id: 00 00 00 07 reads as 7. The size is
  // checked first because loadBe32 is given only a pointer and cannot see a short row.
  if ((*row)->size() != 4) return fail(Error::MalformedRecord);
  return loadBe32((*row)->data());
}

// Stores an edge record whose weight changed, and the weight the edge's label index
// row carries beside it for scans by label.
Result<void> storeEdgeWeight(LayoutAStore& store, MDB_txn* txn, std::uint64_t edgeId,
                             const std::string& edgeKey, const EdgeRecordFields& record) {
  const std::string bytes = encodeEdgeRecord(record);
  // The weight lives in two places, the edge record and the label index row, and both are written
  // in the caller's transaction. Changing one without the other would make scans by label report a
  // different weight from the record.
  KORVANE_TRY_VOID(putLogged(store, txn, Table::kMain, edgeKey, bytes, [&] {
    return strCat("Failed to store edge record: key=", describeRecord(edgeKey),
                  ", value=", describeRecord(bytes));
  }));
  auto parts = parseForwardKey(edgeKey);
  if (!parts) return fail(Error::MalformedRecorda);
  auto labelId = store.lookupLabelId(txn, ElementKind::kEdge, parts->label);
  if (!labelId) return fail(labelId.error());
  // The label is only looked up, never registered, here. A label without an id cannot have an
  // index row, so the record alone is enough and this counts as success.
  if (!*labelId) return {};
  const std::string labelKey = labelIndexKey(**labelId, edgeId);
  auto row = store.get(txn, Table::kEdgeLabels, labelKey);
  if (!row) return fail(row.error());
  // Only an existing index row is refreshed. Creating one here would add an index entry without
  // moving the label counter.
  if (!*row) return {};
  return store.put(txn, Table::kEdgeLabels, labelKey,
                   edgeLabelRowValue(parts->outId, parts->inId, record.weight));
}

}  // namespace

// ---- vertices ----

Result<void> LayoutAStore::insertVertex(MDB_txn* txn, std::string_view label, std::uint64_t id) {
  // Writes what makes up a vertex: the main row holding the label id, the label index row, the
  // total count and the count for the label. It does not look for an existing vertex, so the
  // caller must pass an unused id; a repeated one would be counted twice.
  KORVANE_TRY_VOID(checkLabel(label));
  std::uint32_t labelId = 0;
  // The default label keeps id 0 and is never registered; other labels get their id from the
  // registry, which may add a new entry in this transaction.
  if (label != kDefaultVertexLabel) {
    auto registered = getOrRegisterLabelId(txn, ElementKind::kVertex, label);
    if (!registered) return fail(registered.error());
    labelId = *registered;
  }
  const std::string rowKey = vertexRowKey(id);
  // The same four bytes serve as value in both the main row and the label index row. Label id 5 is
  // stored as 00 00 00 05.
  const std::string labelBytes = be32Bytes(labelId);
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kMain, rowKey, labelBytes, [&] {
    return strCat("Failed to store vertex blob: key=", describeRecord(rowKey),
                  ", value=", describeRecord(labelBytes));
  }));
  if (isWriteTxn(txn)) confirmedVertices_.note(id);
  const std::string indexKey = labelIndexKey(labelId, id);
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kVertexLabels, indexKey, labelBytes, [&] {
    return strCat("Failed to store vertex label: key=", describeRecord(indexKey),
                  ", value=", describeRecord(labelBytes));
  }));
  KORVANE_TRY_VOID(adjustCounter(txn, ElementKind::kVertex, /*decrement=*/false));
  KORVANE_TRY_VOID(adjustLabelCounter(txn, ElementKind::kVertex, labelId, /*decrement=*/false));
  if (log::enabled(log::Level::kDebug)) {
    // A 32-bit id prints as at most eight hex digits plus the terminator, so the buffer holds
    // every label id.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", labelId);
    log::debug(log_scope::kLmdb, "Stored vertex with ID: ", id, ", label: ", label,
               ", label_id: ", hex);
  }
  return {};
}

// The label is checked before an id is taken, so a refused label does not use one up. insertVertex
// needs no existence check here because the id comes from the store's own counter.
Result<std::uint64_t> LayoutAStore::addVertex(Transaction txn, std::string_view label) {
  KORVANE_TRY_VOID(checkLabel(label));
  auto id = takeNextId(txn, kNextVertexIdKey);
  if (!id) return fail(id.error());
  KORVANE_TRY_VOID(insertVertex(txn, label, *id));
  return *id;
}

// Stores a vertex under an id chosen by the caller and fails with VertexIdInUse when it is taken.
// The counter addVertex draws from is not moved here; setNextVertexId is the method that advances
// it.
Result<void> LayoutAStore::addVertexWithId(Transaction txn, std::string_view label,
                                           std::uint64_t vertexId) {
  KORVANE_TRY_VOID(checkLabel(label));
  // Writing over an existing vertex would leave it under two labels.
  auto exists = vertexExists(txn, vertexId);
  if (!exists) return fail(exists.error());
  if (*exists) return fail(Error::VertexIdInUse);
  return insertVertex(txn, label, vertexId);
}

// Takes an id from the same counter as addVertex but stores no vertex, so this is a reservation
// and not a peek. The caller can pass the id to addVertexWithId.
Result<std::uint64_t> LayoutAStore::nextVertexId(Transaction txn) {
  return takeNextId(txn, kNextVertexIdKey);
}

Result<void> LayoutAStore::setNextVertexId(Transaction txn, std::uint64_t vertexId) {
  return advanceIdCounter(txn, kNextVertexIdKey, vertexId);
}

Result<std::optional<std::string>> LayoutAStore::getVertexLabel(Transaction txn,
                                                                std::uint64_t vertexId) {
  auto vertex = getVertex(txn, vertexId);
  if (!vertex) {
    // A missing vertex is an ordinary answer here and becomes an empty optional; other read
    // failures are still passed on as errors.
    if (vertex.error() == Error::NotFound) return std::optional<std::string>();
    return fail(vertex.error());
  }
  return std::optional<std::string>(std::move(vertex->label));
}

// Removes one label index row and keeps the counters in step with it. The counters move only if
// the row was really there, so a missing row cannot push a count down twice. countVertex is true
// when the vertex itself goes, and false when it only changes label.
Result<void> LayoutAStore::deleteVertexLabelRow(MDB_txn* txn, std::uint32_t labelId,
                                                std::uint64_t id, bool countVertex) {
  auto removed = del(txn, Table::kVertexLabels, labelIndexKey(labelId, id));
  if (!removed) return fail(removed.error());
  if (!*removed) return {};
  if (countVertex) KORVANE_TRY_VOID(adjustCounter(txn, ElementKind::kVertex, /*decrement=*/true));
  return adjustLabelCounter(txn, ElementKind::kVertex, labelId, /*decrement=*/true);
}

Result<void> LayoutAStore::relabelVertex(Transaction txn, std::uint64_t vertexId,
                                         std::string_view label) {
  KORVANE_TRY_VOID(checkLabel(label));
  // The main row is the authority on the current label. Its old id has to be read first, because
  // it names the index row and the counter that must be given up.
  auto row = get(txn, Table::kMain, vertexRowKey(vertexId), Error::DbGetFailed);
  if (!row) {
    log::error(log_scope::kLmdb, "relabelVertex: mdb_get failed for id=", vertexId);
    return fail(row.error());
  }
  if (!*row) {
    log::error(log_scope::kLmdb, "relabelVertex: vb: not found for id=", vertexId);
    return fail(Error::NotFound);
  }
  if ((*row)->size() != 4) {
    log::error(log_scope::kLmdb, "relabelVertex: malformed vb: blob for id=", vertexId,
               " size=", (*row)->size());
    return fail(Error::MalformedRecord);
  }
  const std::uint32_t oldId = loadBe32((*row)->data());
  log::debug(log_scope::kLmdb, "relabelVertex: id=", vertexId, " old_label_id=", oldId,
             " label=", label);
  // Id 0 stands unless the label differs from the default one, compared without regard to ASCII
  // case. Registration happens before any index row is touched, so a failure there leaves the
  // vertex's own rows as they were.
  std::uint32_t newId = 0;
  if (!equalsIgnoringAsciiCase(label, kDefaultVertexLabel)) {
    auto registered = getOrRegisterLabelId(txn, ElementKind::kVertex, label);
    if (!registered) {
      log::error(log_scope::kLmdb,
                 "relabelVertex: getOrRegisterLabelId failed: ", errorName(registered.error()));
      return fail(registered.error());
    }
    newId = *registered;
  }
  log::debug(log_scope::kLmdb, "relabelVertex: id=", vertexId, " old=", oldId, " new=", newId);
  // With an unchanged id the rows and counters are already right, so nothing is written for the
  // vertex.
  if (newId == oldId) return {};
  // The vertex stays one vertex: only the label counters move.
  if (auto removed = deleteVertexLabelRow(txn, oldId, vertexId, /*countVertex=*/false); !removed) {
    log::error(log_scope::kLmdb,
               "relabelVertex: deleteLabelIndexEntry failed: ", errorName(removed.error()));
    return fail(removed.error());
  }
  const std::string labelBytes = be32Bytes(newId);
  // Moving vertex 9 from label 3 to label 5 removes index row (3, 9) and lowers the count of 3,
  // then adds row (5, 9), raises the count of 5 and rewrites the main row to 00 00 00 05. A
  // failure part way returns with the earlier steps still in the transaction, so the caller must
  // abort rather than commit.
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kVertexLabels, labelIndexKey(newId, vertexId),
                             labelBytes,
                             [&] { return "relabelVertex: mdb_put vertex_label_dbi failed"; }));
  KORVANE_TRY_VOID(adjustLabelCounter(txn, ElementKind::kVertex, newId, /*decrement=*/false));
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kMain, vertexRowKey(vertexId), labelBytes,
                             [&] { return "relabelVertex: mdb_put vb: failed"; }));
  log::debug(log_scope::kLmdb, "relabelVertex: id=", vertexId, " ", oldId, "->", newId, " (", label,
             ")");
  return {};
}

Result<void> LayoutAStore::deleteVertex(Transaction txn, std::uint64_t vertexId) {
  // Reading the label first makes a missing vertex fail with NotFound before anything is removed,
  // and supplies the id needed to find the label index row.
  auto labelId = vertexLabelId(*this, txn, vertexId);
  if (!labelId) return fail(labelId.error());
  const std::string propertyPrefix = vertexPropertyPrefix(vertexId);
  // The indexed values are collected while the property rows still exist. Index entries are
  // removed by key and value, so they could not be found once the rows are gone.
  auto indexed = indexedProperties(txn, ElementKind::kVertex, propertyPrefix);
  if (!indexed) return fail(indexed.error());
  KORVANE_TRY_VOID(deleteVertexLabelRow(txn, *labelId, vertexId, /*countVertex=*/true));
  for (const PropertyEntry& entry : *indexed) {
    KORVANE_TRY_VOID(updateIndex(txn, vertexId, entry.key, entry.value, /*add=*/false));
  }
  KORVANE_TRY_VOID(deleteOutEdgesWithLabel(txn, vertexId, {}));

  struct Incoming {
    std::uint64_t edgeId;
    std::uint64_t outId;
    std::string label;
  };
  std::vector<Incoming> incoming;
  {
    // Incoming edges are looked up after the outgoing ones have been deleted, so the list holds
    // only what remains. They are gathered first and deleted afterwards, which keeps the deletes
    // from changing the table under the moving cursor.
    const std::string prefix = adjacencyPrefix(Direction::kIn, vertexId, std::nullopt);
    auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    for (auto row = cursor->seek(prefix);; row = cursor->next()) {
      if (!row) return fail(row.error());
      // LMDB keeps keys sorted, so the rows sharing the prefix lie together and the first key
      // without it ends the scan.
      if (!*row || !(*row)->key.starts_with(prefix)) break;
      auto parts = parseReverseKey((*row)->key);
      if (!parts) return fail(Error::MalformedRecorda);
      // The label is copied into its own string because data read from LMDB is valid only until
      // the next write in the transaction, and the loop below writes.
      incoming.push_back(Incoming{parts->edgeId, parts->outId, std::string(parts->label)});
    }
  }
  for (const Incoming& edge : incoming) {
    KORVANE_TRY_VOID(deleteEdgeRows(txn, edge.edgeId, edge.outId, vertexId, edge.label));
  }

  auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  // Each pass seeks the prefix again instead of stepping on, since the row under the cursor has
  // just been deleted. With three property rows, three passes delete one each and the fourth seek
  // finds no match and stops.
  for (auto row = cursor->seek(propertyPrefix);; row = cursor->seek(propertyPrefix)) {
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with(propertyPrefix)) break;
    auto rc = walCursorDelLegacy(txn, cursor->get(), Table::kMain);
    if (!rc) return fail(rc.error());
    // Two failures are told apart: rc without a value is an error of the helper itself, while a
    // code other than MDB_SUCCESS comes from LMDB and is translated.
    if (*rc != MDB_SUCCESS) return fail(lmdbError(*rc, Error::LmdbCursorDelFailed));
  }
  // The vertex row goes last, after everything that hangs on the vertex.
  auto removed = del(txn, Table::kMain, vertexRowKey(vertexId));
  if (!removed) return fail(removed.error());
  log::info(log_scope::kLmdb, "Successfully dropped vertex ", vertexId,
            " and all associated edges/properties");
  return {};
}

// ---- properties ----

Result<void> LayoutAStore::setProperty(Transaction txn, std::uint64_t vertexId,
                                       std::string_view key, const PropertyValue& value) {
  KORVANE_TRY_VOID(checkName(key));
  // A row under a missing vertex could never be read or removed again.
  auto exists = vertexExists(txn, vertexId);
  if (!exists) return fail(exists.error());
  if (!*exists) return fail(Error::VertexNotFound);
  const std::string rowKey = vertexPropertyKey(vertexId, key);
  auto stored = get(txn, Table::kMain, rowKey);
  if (!stored) return fail(stored.error());
  std::optional<PropertyValue> old;
  // The old value is decoded before the put, because the bytes read from LMDB may not be used
  // after a write. It is needed later to find the index entry to remove.
  if (*stored) old = deserializeValue(**stored, valueForm_);
  // Setting an equal value writes nothing, neither row nor index.
  if (old && propertyValueEquals(*old, value)) return {};

  auto bytes = serializeValue(value, valueForm_);
  if (!bytes) return fail(bytes.error());
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kMain, rowKey, *bytes, [&] {
    return strCat("Failed to store property: key=", key, ", value=", describeValue(value));
  }));
  if (!inIndexedSet(key)) return {};
  // The index follows the value, or the write fails with it: an entry left behind
  // would answer lookups wrongly.
  if (old) KORVANE_TRY_VOID(updateIndex(txn, vertexId, key, *old, /*add=*/false));
  auto registered = isIndexRegistered(txn, ElementKind::kVertex, key);
  if (!registered) return fail(registered.error());
  if (*registered) KORVANE_TRY_VOID(updateIndex(txn, vertexId, key, value, /*add=*/true));
  return {};
}

Result<void> LayoutAStore::setEdgeProperty(Transaction txn, std::uint64_t edgeId,
                                           std::string_view key, const PropertyValue& value) {
  KORVANE_TRY_VOID(checkName(key));
  auto edgeKey = findEdgeKeyById(txn, edgeId);
  if (!edgeKey) return fail(edgeKey.error());
  if (!*edgeKey) return fail(Error::EdgeNotFound);
  auto stored = get(txn, Table::kMain, **edgeKey);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(Error::EdgeNotFound);
  // The unchecked dereference of parseEdgeRecord below relies on this minimum size. Records from
  // kOldEdgeRecordSize up to just under kEdgeRecordSize are the older form, whose timestamp and
  // flag have to be filled in before rewriting.
  if ((*stored)->size() < kOldEdgeRecordSize) return fail(Error::MalformedRecord);
  EdgeRecordFields record = *parseEdgeRecord(**stored);
  const bool currentForm = (*stored)->size() >= kEdgeRecordSize;

  auto storeRecord = [&]() -> Result<void> {
    const std::string bytes = encodeEdgeRecord(record);
    return putLogged(*this, txn, Table::kMain, **edgeKey, bytes, [&] {
      return strCat("Failed to store edge record: key=", describeRecord(**edgeKey),
                    ", value=", describeRecord(bytes));
    });
  };

  // The weight is kept in the edge record and gets no property row. A real 2.5 stays 2.5, an
  // integer 3 becomes 3.0, and a value of any other type is stored as 0.0.
  if (key == kWeightKey) {
    record.weight = value.isReal()       ? value.asDouble()
                    : value.isIntegral() ? static_cast<double>(value.asInt())
                                         : 0.0;
    if (!currentForm) {
      record.timestamp = 0;
      record.hasProperties = false;
    }
    return storeEdgeWeight(*this, txn, edgeId, **edgeKey, record);
  }

  auto bytes = serializeValue(value, valueForm_);
  if (!bytes) return fail(bytes.error());
  const std::string rowKey = edgePropertyKey(edgeId, key);
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kMain, rowKey, *bytes, [&] {
    return strCat("Failed to store property: key=", describeRecord(rowKey),
                  ", value=", describeRecord(*bytes));
  }));
  // The record is rewritten only when the flag has to be turned on, so a second property on the
  // same edge costs one row and no record write.
  if (currentForm && record.hasProperties) return {};
  if (!currentForm) record.timestamp = 0;
  record.hasProperties = true;
  return storeRecord();
}

// ---- removing one property ----

Result<void> LayoutAStore::removeVertexProperty(Transaction txn, std::uint64_t vertexId,
                                                std::string_view key) {
  // No property could ever be stored under a name the checks refuse.
  if (!checkName(key)) return {};
  // The old value is read before the row is deleted, since updateIndex needs it to find the entry.
  // Removing a property that is not there succeeds without a write.
  const std::string rowKey = vertexPropertyKey(vertexId, key);
  auto stored = get(txn, Table::kMain, rowKey);
  if (!stored) return fail(stored.error());
  if (!*stored) return {};
  const PropertyValue old = deserializeValue(**stored, valueForm_);
  auto removed = del(txn, Table::kMain, rowKey);
  if (!removed) return fail(removed.error());
  if (!inIndexedSet(key)) return {};
  return updateIndex(txn, vertexId, key, old, /*add=*/false);
}

Result<void> LayoutAStore::removeEdgeProperty(Transaction txn, std::uint64_t edgeId,
                                              std::string_view key) {
  if (!checkName(key)) return {};
  // The property row is deleted before the edge is looked up, and the outcome is kept to decide
  // below whether the flag may need clearing. Unlike setEdgeProperty, a missing edge is not an
  // error here.
  auto removedRow = del(txn, Table::kMain, edgePropertyKey(edgeId, key));
  if (!removedRow) return fail(removedRow.error());
  auto edgeKey = findEdgeKeyById(txn, edgeId);
  if (!edgeKey) return fail(edgeKey.error());
  if (!*edgeKey) return {};
  auto stored = get(txn, Table::kMain, **edgeKey);
  if (!stored) return fail(stored.error());
  // A record too short for a weight or a flag has nothing more to change.
  if (!*stored || (*stored)->size() < kOldEdgeRecordSize) return {};
  EdgeRecordFields record = *parseEdgeRecord(**stored);
  const bool currentForm = (*stored)->size() >= kEdgeRecordSize;

  if (key == kWeightKey) {
    // The record's weight is the edge's "weight": 0 is the record of an edge without one.
    if (record.weight == 0) return {};
    record.weight = 0;
    if (!currentForm) {
      record.timestamp = 0;
      record.hasProperties = false;
    }
    return storeEdgeWeight(*this, txn, edgeId, **edgeKey, record);
  }

  // The flag tells readers the edge has property rows: it goes with the last of them.
  if (!*removedRow || !currentForm || !record.hasProperties) return {};
  const std::string prefix = edgePropertyPrefix(edgeId);
  {
    auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    // One seek is enough to learn whether another property row remains: if the first key at or
    // after the prefix still carries it, the flag stays set.
    auto row = cursor->seek(prefix);
    if (!row) return fail(row.error());
    if (*row && (*row)->key.starts_with(prefix)) return {};
  }
  record.hasProperties = false;
  const std::string bytes = encodeEdgeRecord(record);
  return putLogged(*this, txn, Table::kMain, **edgeKey, bytes, [&] {
    return strCat("Failed to store edge record: key=", describeRecord(**edgeKey),
                  ", value=", describeRecord(bytes));
  });
}

}  // namespace korvane::storage::layout_a
