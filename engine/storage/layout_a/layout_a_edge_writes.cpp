// Layout A edge insertion and deletion. Every write goes through the recorded
// primitives, so inside the recorded transaction the writes become log instructions
// in exactly this order.

#include <algorithm>
#include <chrono>
#include <iterator>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/layout_a/layout_a_logged_put.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_a {

namespace {
constexpr std::string_view kTimestampKey = "timestamp";

// Whole seconds since the epoch, used as the time of an edge that brings no integer timestamp of
// its own.
std::int64_t wallClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What deleteEdgeRows needs to know about one edge. The label is an owned copy, because a view
// parsed from a cursor's key would point at rows that the deletions change.
struct DoomedEdge {
  std::uint64_t edgeId;
  std::uint64_t outId;
  std::uint64_t inId;
  std::string label;
};

}  // namespace

// Both ways of adding an edge run this before they touch an id or a row, so a refused edge uses up
// no id and writes nothing.
Result<void> LayoutAStore::checkEdgeInput(MDB_txn* txn, std::uint64_t outId, std::uint64_t inId,
                                          std::string_view label,
                                          std::span<const PropertyEntry> properties) {
  KORVANE_TRY_VOID(checkLabel(label));
  if (label.size() > kMaxEdgeLabelBytes) return fail(Error::LegacyEdgeLabelTooLong);
  for (const PropertyEntry& property : properties) KORVANE_TRY_VOID(checkName(property.key));
  // An edge between vertices that do not exist could never be reached from them.
  for (std::uint64_t end : {outId, inId}) {
    // A self-loop simply looks up the same vertex twice.
    auto exists = vertexExists(txn, end);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(Error::EndpointNotFound);
  }
  return {};
}

Result<std::uint64_t> LayoutAStore::addEdge(Transaction txn, std::uint64_t outVertexId,
                                            std::uint64_t inVertexId, std::string_view label,
                                            std::span<const PropertyEntry> properties) {
  KORVANE_TRY_VOID(checkEdgeInput(txn, outVertexId, inVertexId, label, properties));
  auto id = takeNextId(txn, kNextEdgeIdKey);
  if (!id) return fail(id.error());
  KORVANE_TRY_VOID(insertEdge(txn, *id, outVertexId, inVertexId, label, properties));
  return *id;
}

Result<void> LayoutAStore::addEdgeWithId(Transaction txn, std::uint64_t edgeId,
                                         std::uint64_t outVertexId, std::uint64_t inVertexId,
                                         std::string_view label,
                                         std::span<const PropertyEntry> properties) {
  KORVANE_TRY_VOID(checkEdgeInput(txn, outVertexId, inVertexId, label, properties));
  // Looking only through the label index costs about one read per registered edge label; a full
  // scan would walk every forward row whenever the id is free, which is the usual case here.
  auto taken = findEdgeById(txn, edgeId, /*fullScan=*/false);
  if (!taken) return fail(taken.error());
  if (*taken) return fail(Error::EdgeIdInUse);
  // addEdge draws its ids from this same counter, so the counter has to learn of an id chosen by
  // the caller.
  KORVANE_TRY_VOID(advanceIdCounter(txn, kNextEdgeIdKey, edgeId));
  return insertEdge(txn, edgeId, outVertexId, inVertexId, label, properties);
}

// Expects checked input and an id not in use. The forward row goes first, then the label row and
// counters, the reverse row and the properties. Nothing here undoes earlier rows when a later
// write fails, so the caller has to abort the transaction.
Result<void> LayoutAStore::insertEdge(MDB_txn* txn, std::uint64_t edgeId, std::uint64_t outId,
                                      std::uint64_t inId, std::string_view label,
                                      std::span<const PropertyEntry> properties) {
  log::debug(log_scope::kLmdb, "addEdge: out_id=", outId, ", in_id=", inId, ", label=", label,
             ", edge_id=", edgeId);
  EdgeRecordFields record;
  record.edgeId = edgeId;
  record.timestamp = wallClockSeconds();
  for (const PropertyEntry& property : properties) {
    if (property.key == kWeightKey) {
      // A real weight is kept as it is and an integer 3 becomes 3.0. A value of another type is
      // recorded as 0, which getEdgeProperty reports as no weight.
      const PropertyValue& v = property.value;
      record.weight = v.isReal()       ? v.asDouble()
                      : v.isIntegral() ? static_cast<double>(v.asInt())
                                       : 0.0;
    } else if (property.key == kTimestampKey) {
      // An integer timestamp replaces the clock time in the record. The property also gets its own
      // row below, since only the weight is skipped there, but it does not set hasProperties.
      if (property.value.isIntegral()) record.timestamp = property.value.asInt();
    } else {
      record.hasProperties = true;
    }
  }
  // Every value is encoded before the first row is written.
  std::vector<std::string> encoded;
  // Weight gets no slot here, so the write loop below must skip it in the same way to stay in
  // step. For weight, since and note, encoded[0] belongs to since and encoded[1] to note.
  for (const PropertyEntry& property : properties) {
    if (property.key == kWeightKey) continue;
    auto bytes = serializeValue(property.value, valueForm_);
    if (!bytes) return fail(bytes.error());
    encoded.push_back(std::move(*bytes));
  }

  const std::string forward = forwardEdgeKey(outId, label, inId, edgeId);
  const std::string recordBytes = encodeEdgeRecord(record);
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kMain, forward, recordBytes, [&] {
    return strCat("Failed to store property: key=", describeRecord(forward),
                  ", value=", describeRecord(recordBytes));
  }));
  // A label seen for the first time is registered at this point, so its registration follows the
  // forward row in the write order.
  auto labelId = getOrRegisterLabelId(txn, ElementKind::kEdge, label);
  if (!labelId) return fail(labelId.error());
  const std::string labelKey = labelIndexKey(*labelId, edgeId);
  // The row repeats both ends and the weight, which lets locateEdge rebuild the forward key from
  // an id and lets a label scan report the weight without the edge record.
  const std::string labelValue = edgeLabelRowValue(outId, inId, record.weight);
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kEdgeLabels, labelKey, labelValue, [&] {
    return strCat("Failed to store edge label: key=", describeBytes(labelKey),
                  ", value=", describeBytes(labelValue));
  }));
  // These two counters rise with the label index row and fall in deleteEdgeRows only when that row
  // is really removed, which keeps them equal to the rows.
  KORVANE_TRY_VOID(adjustCounter(txn, ElementKind::kEdge, /*decrement=*/false));
  KORVANE_TRY_VOID(adjustLabelCounter(txn, ElementKind::kEdge, *labelId, /*decrement=*/false));
  // The reverse row holds only the edge id; a scan of incoming edges fetches weight and time
  // through the forward row.
  const std::string reverse = reverseEdgeKey(inId, label, outId, edgeId);
  std::string idBytes;
  appendBe64(idBytes, edgeId);
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kMain, reverse, idBytes, [&] {
    return strCat("Failed to store reverse edge: key=", describeRecord(reverse),
                  ", value=", describeRecord(idBytes));
  }));
  std::size_t next = 0;
  for (const PropertyEntry& property : properties) {
    if (property.key == kWeightKey) continue;
    KORVANE_TRY_VOID(putLogged(*this, txn, Table::kMain, edgePropertyKey(edgeId, property.key),
                               encoded[next++], [&] {
                                 return strCat("Failed to store property: key=", property.key,
                                               ", value=", describeValue(property.value));
                               }));
  }
  log::debug(log_scope::kLmdb, "addEdge: completed successfully");
  return {};
}

// Removes the label row with its counts, then the property index entries, the forward and reverse
// rows, and last the property rows. The label must be spelled as in the stored keys, because both
// edge keys are rebuilt from it.
Result<void> LayoutAStore::deleteEdgeRows(MDB_txn* txn, std::uint64_t edgeId, std::uint64_t outId,
                                          std::uint64_t inId, std::string_view label) {
  if (label.size() > kMaxEdgeLabelBytes) return fail(Error::LabelTooLong);
  // The index entries to remove, gathered before any row goes.
  std::vector<PropertyEntry> indexed;
  // The weight lives in the edge record and has no property row, so the prefix lookup below cannot
  // find it and its index entry needs this separate read.
  auto weightIndexed = isIndexRegistered(txn, ElementKind::kEdge, kWeightKey);
  if (!weightIndexed) return fail(weightIndexed.error());
  if (*weightIndexed) {
    auto record = get(txn, Table::kMain, forwardEdgeKey(outId, label, inId, edgeId));
    if (!record) return fail(record.error());
    // A missing or too short record yields no weight, and so no index entry to remove; the
    // deletion still goes on.
    if (*record && (*record)->size() >= kOldEdgeRecordSize) {
      indexed.push_back(PropertyEntry{std::string(kWeightKey),
                                      PropertyValue::ofDouble(parseEdgeRecord(**record)->weight)});
    }
  }
  const std::string propertyPrefix = edgePropertyPrefix(edgeId);
  auto stored = indexedProperties(txn, ElementKind::kEdge, propertyPrefix);
  if (!stored) return fail(stored.error());
  std::move(stored->begin(), stored->end(), std::back_inserter(indexed));

  auto labelId = lookupLabelId(txn, ElementKind::kEdge, label);
  if (!labelId) return fail(labelId.error());
  // A label that was never registered has no index row or counter, but the edge's other rows are
  // still removed.
  if (*labelId) {
    auto removed = del(txn, Table::kEdgeLabels, labelIndexKey(**labelId, edgeId));
    if (!removed) return fail(removed.error());
    // Counting down only for a row that was there keeps a repeated deletion from lowering the
    // counters twice.
    if (*removed) {
      KORVANE_TRY_VOID(adjustCounter(txn, ElementKind::kEdge, /*decrement=*/true));
      KORVANE_TRY_VOID(adjustLabelCounter(txn, ElementKind::kEdge, **labelId, /*decrement=*/true));
    }
  }
  for (const PropertyEntry& entry : indexed) {
    KORVANE_TRY_VOID(updateIndex(txn, edgeId, entry.key, entry.value, /*add=*/false));
  }
  for (const std::string& key :
       {forwardEdgeKey(outId, label, inId, edgeId), reverseEdgeKey(inId, label, outId, edgeId)}) {
    // An absent row is no error here, so an edge that has only one of its two rows can still be
    // cleared.
    auto removed = del(txn, Table::kMain, key);
    if (!removed) return fail(removed.error());
  }
  auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  // Each pass seeks the prefix again instead of stepping on from a deleted row. The row just
  // removed is gone, so the seek finds the next one, and the loop ends when none is left.
  for (auto row = cursor->seek(propertyPrefix);; row = cursor->seek(propertyPrefix)) {
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with(propertyPrefix)) break;
    auto rc = walCursorDelLegacy(txn, cursor->get(), Table::kMain);
    if (!rc) return fail(rc.error());
    // The outer result and the LMDB code inside it are separate failures, and both have to be
    // checked.
    if (*rc != MDB_SUCCESS) return fail(lmdbError(*rc, Error::LmdbCursorDelFailed));
  }
  return {};
}

Result<void> LayoutAStore::deleteEdge(Transaction txn, std::uint64_t edgeId) {
  log::debug(log_scope::kLmdb, "findEdgeById: edge_id=", edgeId);
  // This lookup falls back to a full scan, so an edge without a label index row can be deleted
  // too, while an unknown id costs a walk over every forward row.
  auto key = findEdgeKeyById(txn, edgeId);
  if (!key) return fail(key.error());
  if (!*key) return fail(Error::EdgeNotFound);
  // Ends and label come from the stored key itself, so the keys rebuilt for deletion use exactly
  // the spelling that was written.
  auto parts = parseForwardKey(**key);
  if (!parts) return fail(Error::MalformedRecorda);
  const std::string label(parts->label);
  return deleteEdgeRows(txn, edgeId, parts->outId, parts->inId, label);
}

Result<void> LayoutAStore::deleteOutEdgesWithLabel(Transaction txn, std::uint64_t vertexId,
                                                   std::string_view label) {
  // An empty label selects the vertex's outgoing edges of every label.
  std::optional<std::string_view> whole;
  if (!label.empty()) whole = label;
  const std::string prefix = adjacencyPrefix(Direction::kOut, vertexId, whole);
  // Collect first, then delete: the cursor must not walk rows being removed.
  std::vector<DoomedEdge> doomed;
  {
    auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    for (auto row = cursor->seek(prefix);; row = cursor->next()) {
      if (!row) return fail(row.error());
      if (!*row || !(*row)->key.starts_with(prefix)) break;
      auto parts = parseForwardKey((*row)->key);
      if (!parts) return fail(Error::MalformedRecorda);
      // The parsed label is compared whole, so matching the key prefix is not enough to have an
      // edge deleted.
      if (whole && parts->label != *whole) continue;
      doomed.push_back(
          DoomedEdge{parts->edgeId, parts->outId, parts->inId, std::string(parts->label)});
    }
  }
  // The cursor is already closed here, and the list owns everything the deletions need.
  for (const DoomedEdge& edge : doomed) {
    KORVANE_TRY_VOID(deleteEdgeRows(txn, edge.edgeId, edge.outId, edge.inId, edge.label));
  }
  return {};
}

}  // namespace korvane::storage::layout_a
