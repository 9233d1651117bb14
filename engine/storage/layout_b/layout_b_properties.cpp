// Layout B vertex and edge properties: one row per element and key holding the
// value's storage form, the index rows kept current beside them, the edge weight
// mirrored into the link rows, and the property reads and key iterators.

#include <array>
#include <new>
#include <vector>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_b {

namespace {

// The tables that belong together for one element kind. The write and delete paths take all of
// them from here, so a property row and its index row cannot end up in tables of different kinds.
struct PropertyTables {
  Table dictionary;
  Table properties;
  Table index;
  // The word for the kind inside the catalog keys of index registrations.
  std::string_view element;
};

// Every kind other than kVertex gets the edge tables.
PropertyTables propertyTablesOf(ElementKind kind) {
  if (kind == ElementKind::kVertex) {
    return {Table::kVertexPropertyDict, Table::kVertexProperties, Table::kVertexIndex, "vertex"};
  }
  return {Table::kEdgePropertyDict, Table::kEdgeProperties, Table::kEdgeIndex, "edge"};
}

// Stored texts may carry a four-byte marker in front; equality ignores it.
std::string_view withoutTextMarker(std::string_view text) {
  // The length is given because the marker contains zero bytes: measured as a C string it would
  // end after its first byte.
  constexpr std::string_view kMarker("\x01\x00\x00\x00", 4);
  if (text.starts_with(kMarker)) text.remove_prefix(kMarker.size());
  return text;
}

// The index row of one property value, as the index table keys it.
struct IndexRowBytes {
  // Left uninitialized; only the first `length` bytes mean anything.
  std::array<std::uint8_t, kIndexRowCapacity> bytes;
  std::size_t length = 0;

  // Points into this object, so the row must outlive the view.
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), length}; }
};

// Builds the key from the element's label and counter, the property and the value. Deletes find an
// index row by building it again from the stored value, so equal inputs must keep giving equal
// bytes.
IndexRowBytes indexRowFor(std::uint64_t elementId, std::uint16_t propertyId,
                          const PropertyValue& value) {
  IndexRowBytes row;
  row.length =
      buildIndexRow(labelIdOf(elementId), propertyId, value, counterOf(elementId), row.bytes);
  return row;
}

// The key is 8 bytes of element id followed by 2 bytes of property id. The caller must have
// checked that it has at least 10 bytes.
std::uint16_t propertyIdOfRow(std::string_view rowKey) { return loadBe16(rowKey.data() + 8); }

// Walks the property rows of one element in property-id order.
class PropertyRowWalk {
 public:
  PropertyRowWalk(Cursor cursor, std::uint64_t elementId) : cursor_(std::move(cursor)) {
    // Fills the first 8 bytes; the last two stay zero, which sorts before every real row of the
    // element.
    storeBe<std::uint64_t>(start_, elementId);
  }

  // The next row of the element; none after its last one.
  Result<std::optional<CursorRow>> next() {
    if (done_) return std::optional<CursorRow>();
    // The first call seeks and the later ones step. The view of start_ is made here and not
    // stored, so the walk can be moved before or between calls.
    auto row = started_ ? cursor_.next() : cursor_.seek({start_, sizeof start_});
    started_ = true;
    if (!row) return fail(row.error());
    // A key of the next element ends the walk just as the end of the table does. done_ then keeps
    // later calls from stepping on into rows of other elements.
    if (!*row || (*row)->key.size() != 10 ||
        (*row)->key.substr(0, 8) != std::string_view(start_, 8)) {
      done_ = true;
      return std::optional<CursorRow>();
    }
    return row;
  }

 private:
  Cursor cursor_;
  // The element id followed by property id 0: the first possible row.
  char start_[10] = {};
  bool started_ = false;
  bool done_ = false;
};

// Opens the cursor but reads no row; an element without properties shows up only as an end at the
// first next().
Result<PropertyRowWalk> walkProperties(LayoutBStore& store, Transaction txn, ElementKind kind,
                                       std::uint64_t elementId) {
  auto cursor =
      Cursor::open(txn, store.dbi(propertyTablesOf(kind).properties), Error::LmdbCursorFailed);
  if (!cursor) return fail(cursor.error());
  return PropertyRowWalk(std::move(*cursor), elementId);
}

// Turns the property rows of one element into key names, looking each id up in the dictionary of
// the element's kind. It holds a reference to the store and the caller's transaction, so both must
// outlast it.
class PropertyKeyIterator final : public StoreIterator<std::string> {
 public:
  PropertyKeyIterator(LayoutBStore& store, Transaction txn, Table dictionary, PropertyRowWalk walk)
      : store_(store), txn_(txn), dictionary_(dictionary), walk_(std::move(walk)) {}

  Result<std::optional<std::string>> next() override {
    for (;;) {
      auto row = walk_.next();
      if (!row) return fail(row.error());
      if (!*row) return std::optional<std::string>();
      auto name = store_.dictName(txn_, dictionary_, propertyIdOfRow((*row)->key));
      if (!name) return fail(name.error());
      // A row whose key has no name cannot be reported; the rows after it still can.
      if (*name) return name;
    }
  }

 private:
  LayoutBStore& store_;
  Transaction txn_;
  Table dictionary_;
  PropertyRowWalk walk_;
};

// Like PropertyKeyIterator, but gives each name with its value and always uses the edge
// dictionary.
class EdgePropertyIterator final : public StoreIterator<PropertyEntry> {
 public:
  EdgePropertyIterator(LayoutBStore& store, Transaction txn, PropertyRowWalk walk)
      : store_(store), txn_(txn), walk_(std::move(walk)) {}

  Result<std::optional<PropertyEntry>> next() override {
    for (;;) {
      auto row = walk_.next();
      if (!row) return fail(row.error());
      if (!*row) return std::optional<PropertyEntry>();
      // The value is decoded before the name is looked up, so a malformed value is an error even
      // in a row that would be skipped for having no name.
      auto value = decodeSortableValue((*row)->value);
      if (!value) return fail(Error::MalformedValue);
      auto name = store_.dictName(txn_, Table::kEdgePropertyDict, propertyIdOfRow((*row)->key));
      if (!name) return fail(name.error());
      if (!*name) continue;
      return std::optional<PropertyEntry>(PropertyEntry{std::move(**name), std::move(*value)});
    }
  }

 private:
  LayoutBStore& store_;
  Transaction txn_;
  PropertyRowWalk walk_;
};

// Reads in a write transaction: one lookup from the root each, since the query's own
// writes may move rows under a cursor.
class LayoutBVertexPropertyReader final : public VertexPropertyReader {
 public:
  LayoutBVertexPropertyReader(LayoutBStore& store, Transaction txn,
                              std::optional<std::uint16_t> propertyId)
      : store_(store), txn_(txn), propertyId_(propertyId) {}

  Result<std::optional<PropertyValue>> read(std::uint64_t vertexId) override {
    // No id means the key is not in the dictionary, so no vertex can have it and every read
    // answers none without a lookup.
    if (!propertyId_) return std::optional<PropertyValue>();
    auto row = store_.get(txn_, Table::kVertexProperties, propertyRowKey(vertexId, *propertyId_));
    if (!row) return fail(row.error());
    if (!*row) return std::optional<PropertyValue>();
    auto value = decodeSortableValue(**row);
    if (!value) return fail(Error::MalformedValue);
    return value;
  }

 private:
  LayoutBStore& store_;
  Transaction txn_;
  std::optional<std::uint16_t> propertyId_;
};

// Reads in a read transaction, where rows never move: one cursor that goes forward
// with the callers, who mostly ask in ascending id order (scans of a label or of all
// vertices). The next few rows are stepped over in place; a farther or backward
// target is sought, which LMDB answers within the current page when it lies there.
class CursorVertexPropertyReader final : public VertexPropertyReader {
 public:
  CursorVertexPropertyReader(Cursor cursor, std::uint16_t propertyId)
      : cursor_(std::move(cursor)), propertyId_(propertyId) {}

  // Builds the 10-byte row key on the stack and lets position() find it. value_ is used only after
  // position() has answered true, since otherwise it may belong to another row or to none.
  Result<std::optional<PropertyValue>> read(std::uint64_t vertexId) override {
    char key[kKeySize];
    storeBe<std::uint64_t>(key, vertexId);
    storeBe<std::uint16_t>(key + 8, propertyId_);
    auto found = position(std::string_view(key, kKeySize));
    if (!found) return fail(found.error());
    if (!*found) return std::optional<PropertyValue>();
    auto value = decodeSortableValue(viewOf(value_));
    if (!value) return fail(Error::MalformedValue);
    return value;
  }

 private:
  static constexpr std::size_t kKeySize = 10;
  // Rows stepped over before a seek is cheaper.
  static constexpr int kMaxSteps = 4;

  // kUnset: the position is unknown and the next read must seek. kRow: key_ and value_ describe
  // the row under the cursor. kEnd: end_ tells which targets are known to have no row, and key_ is
  // not used.
  enum class Where { kUnset, kRow, kEnd };

  // Whether the row `target` exists; the cursor ends at or after it.
  Result<bool> position(std::string_view target) {
    // With one row per vertex and the cursor on vertex 10, target 13 is reached in three steps.
    // Target 40 is still ahead after four steps, at vertex 14, so the seek below takes over. A
    // target behind the cursor skips the loop and goes straight to the seek.
    if (where_ == Where::kRow) {
      int order = viewOf(key_).compare(target);
      if (order == 0) return true;
      for (int i = 0; order < 0 && i < kMaxSteps; ++i) {
        // Kept before the call because key_ is handed to LMDB as its output.
        const std::string_view before = viewOf(key_);
        int rc = mdb_cursor_get(cursor_.get(), &key_, &value_, MDB_NEXT);
        if (rc == MDB_NOTFOUND) {
          // Nothing after the last row: only an earlier target needs a seek.
          end_.assign(before);
          // `before` is the last row and does exist, so a target equal to it must still be sought.
          endInclusive_ = false;
          where_ = Where::kEnd;
          return false;
        }
        if (rc != MDB_SUCCESS) return failed(rc);
        order = viewOf(key_).compare(target);
        // Every row between the old position and this one was passed, so landing beyond the target
        // proves it has no row. The cursor stays on the later row, which a following ascending
        // read may ask for.
        if (order >= 0) return order == 0;
      }
    } else if (where_ == Where::kEnd) {
      // Beyond end_ there is nothing to find, so ascending reads past the last row cost one
      // comparison each. Earlier targets fall through to the seek.
      const int order = target.compare(end_);
      if (order > 0 || (order == 0 && endInclusive_)) return false;
    }
    // key_ points at the caller's buffer for now. A successful seek replaces it with the key of
    // the row found; the other two outcomes leave kRow, so the pointer is not read after the
    // buffer is gone.
    key_ = valOf(target);
    int rc = mdb_cursor_get(cursor_.get(), &key_, &value_, MDB_SET_RANGE);
    if (rc == MDB_NOTFOUND) {
      // The seek found nothing at or after the target, so the target itself is known to be absent
      // too.
      end_.assign(target);
      endInclusive_ = true;
      where_ = Where::kEnd;
      return false;
    }
    if (rc != MDB_SUCCESS) return failed(rc);
    where_ = Where::kRow;
    // The seek may have landed on a later row. That row is kept as the position although the
    // answer is false.
    return viewOf(key_) == target;
  }

  // After a failure key_ and value_ can no longer be relied on, so the position is dropped and the
  // next read seeks afresh.
  Result<bool> failed(int rc) {
    where_ = Where::kUnset;
    return fail(lmdbError(rc, Error::LmdbCursorFailed));
  }

  Cursor cursor_;
  std::uint16_t propertyId_;
  Where where_ = Where::kUnset;
  // The row the cursor stands on (its memory stays valid for the read transaction).
  MDB_val key_{0, nullptr};
  MDB_val value_{0, nullptr};
  // At the end: no row after this key (nor at it, when `endInclusive_`).
  std::string end_;
  bool endInclusive_ = false;
};

}  // namespace

// ---- index registrations seen from the writers ----

Result<bool> LayoutBStore::hasPropertyIndex(Transaction txn, std::string_view elementKind,
                                            std::string_view label, std::string_view propertyKey) {
  // Asks first for a registration under this very label, then for one without a label, which
  // covers every label.
  auto labelled = indexCatalogKey(elementKind, label, propertyKey);
  if (!labelled) return fail(labelled.error());
  auto found = get(txn, Table::kCatalog, *labelled);
  if (!found) return fail(found.error());
  if (*found) return true;
  // Without a label the first lookup already asked for the label-less entry.
  if (label.empty()) return false;
  auto labelless = indexCatalogKey(elementKind, {}, propertyKey);
  if (!labelless) return fail(labelless.error());
  found = get(txn, Table::kCatalog, *labelless);
  if (!found) return fail(found.error());
  return found->has_value();
}

// Asks only for the entry without a label. The answer decides whether putElementProperty()
// maintains index rows for the key.
Result<bool> LayoutBStore::keyIsIndexed(Transaction txn, ElementKind kind, std::string_view key) {
  auto entry = indexCatalogKey(propertyTablesOf(kind).element, {}, key);
  // A registration of such a key could never have been written.
  if (!entry)
    return entry.error() == Error::NoSpaceLeft ? Result<bool>(false) : fail(entry.error());
  auto found = get(txn, Table::kCatalog, *entry);
  if (!found) return fail(found.error());
  return found->has_value();
}

// ---- writes ----

Result<void> LayoutBStore::putElementProperty(Transaction txn, ElementKind kind, std::uint64_t id,
                                              std::string_view key, const PropertyValue& value) {
  // Writes the property row and, for an indexed key, replaces the index row. Nothing here undoes
  // earlier steps after an error, so the caller has to abort the transaction.
  const PropertyTables tables = propertyTablesOf(kind);
  // A key used for the first time gets its id here, in the same transaction as the value.
  auto propertyId = dictGetOrCreate(txn, tables.dictionary, key);
  if (!propertyId) return fail(propertyId.error());

  // Declared outside the encode call because `form` is only a view and is used as late as the put
  // below.
  StorageForm storage;
  auto encoded = storage.encode(value);
  if (!encoded) return fail(encoded.error());
  const std::string_view form = *encoded;

  auto indexed = keyIsIndexed(txn, kind, key);
  if (!indexed) return fail(indexed.error());
  const std::string rowKey = propertyRowKey(id, *propertyId);
  // Stays empty for a key that is not indexed, which is also what skips the index put at the end.
  std::optional<IndexRowBytes> newRow;
  if (*indexed) {
    newRow = indexRowFor(id, *propertyId, value);
    // The old value must be read before the put below overwrites it: it is the only source for the
    // key of the old index row.
    auto current = get(txn, tables.properties, rowKey);
    if (!current) return fail(current.error());
    if (*current) {
      if (auto old = decodeSortableValue(**current)) {
        IndexRowBytes oldRow = indexRowFor(id, *propertyId, *old);
        // Changing 5 to 7 removes the row for 5 before the one for 7 is added. Writing 5 over 5
        // gives the same key, so nothing is removed.
        if (oldRow.view() != newRow->view()) {
          auto removed = walDel(txn, tables.index, oldRow.view());
          if (!removed) return fail(removed.error());
        }
      }
    }
  }
  KORVANE_TRY_VOID(walPut(txn, tables.properties, rowKey, form));
  // The index row has an empty value; all it tells is in its key.
  if (newRow) KORVANE_TRY_VOID(walPut(txn, tables.index, newRow->view(), {}));
  return {};
}

Result<void> LayoutBStore::setProperty(Transaction txn, std::uint64_t vertexId,
                                       std::string_view key, const PropertyValue& value) {
  // The name is checked before anything is read or written, so a bad one cannot reach the
  // dictionary.
  KORVANE_TRY_VOID(checkName(key));
  // A row under a missing vertex could never be read or removed again.
  auto exists = vertexExists(txn, vertexId);
  if (!exists) return fail(exists.error());
  if (!*exists) return fail(Error::VertexNotFound);
  return putElementProperty(txn, ElementKind::kVertex, vertexId, key, value);
}

Result<void> LayoutBStore::setEdgeProperty(Transaction txn, std::uint64_t edgeId,
                                           std::string_view key, const PropertyValue& value) {
  KORVANE_TRY_VOID(checkName(key));
  const bool isWeight = key == kWeightKey;
  PropertyValue stored = value;
  // An integer weight is turned into a double, 3 into 3.0, so that the property row and the link
  // rows hold the same number.
  if (isWeight && value.isIntegral()) {
    stored = PropertyValue::ofDouble(static_cast<double>(value.asInt()));
  }

  auto row = get(txn, Table::kEdges, u64Key(edgeId));
  if (!row) return fail(row.error());
  if (!*row) return fail(Error::EdgeNotFound);
  if (isWeight && stored.isReal()) {
    // An edge record is exactly two 8-byte vertex ids, the out vertex first.
    if ((*row)->size() != 16) return fail(Error::MalformedEdgeRecord);
    const std::uint64_t outVertexId = loadBe64((*row)->data());
    const std::uint64_t inVertexId = loadBe64((*row)->data() + 8);
    std::string weight;
    // A weight of zero is stored as an empty link value, and so is -0.0, which compares equal to
    // 0. A weight of 2.5 takes 8 bytes, and a NaN is written too because it differs from 0.
    if (stored.asDouble() != 0) appendLe64(weight, doubleBits(stored.asDouble()));
    // The edge is linked once under each end, and both rows must carry the same weight whichever
    // way the edge is followed.
    for (const std::string& link : {linkRow(outVertexId, kLinkOut, inVertexId, edgeId),
                                    linkRow(inVertexId, kLinkIn, outVertexId, edgeId)}) {
      auto present = get(txn, Table::kLinks, link);
      if (!present) return fail(present.error());
      // A put would create a missing link row, so its absence is reported as a damaged edge
      // instead.
      if (!*present) return fail(Error::MalformedEdgeRecord);
      KORVANE_TRY_VOID(walPut(txn, Table::kLinks, link, weight));
    }
  }
  // Passes `stored`, not `value`, so the converted weight is what gets saved and indexed.
  return putElementProperty(txn, ElementKind::kEdge, edgeId, key, stored);
}

Result<void> LayoutBStore::deleteElementProperties(Transaction txn, ElementKind kind,
                                                   std::uint64_t id) {
  // Works in two passes: the first collects the keys of all rows to remove, the second deletes
  // them.
  const PropertyTables tables = propertyTablesOf(kind);
  // Owns copies of the keys, because the deletes run after the cursor that read them is closed.
  struct Doomed {
    std::string rowKey;
    std::optional<IndexRowBytes> indexRow;
  };
  std::vector<Doomed> doomed;
  {
    // The block closes the cursor before the first delete, as deleting could move rows under it.
    auto cursor = Cursor::open(txn, dbi(tables.properties), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    const std::string prefix = u64Key(id);
    for (auto row = cursor->seek(prefix);; row = cursor->next()) {
      if (!row) return fail(row.error());
      // Rows of one element lie next to each other, so the first key with another element id ends
      // the scan. The length check also guards propertyIdOfRow() below.
      if (!*row || (*row)->key.size() < 10 || !(*row)->key.starts_with(prefix)) break;
      Doomed entry{std::string((*row)->key), std::nullopt};
      // A value that does not decode gives no index key, but its property row is still removed.
      if (auto value = decodeSortableValue((*row)->value)) {
        entry.indexRow = indexRowFor(id, propertyIdOfRow((*row)->key), *value);
      }
      doomed.push_back(std::move(entry));
    }
  }
  for (const Doomed& entry : doomed) {
    if (entry.indexRow) {
      auto removed = walDel(txn, tables.index, entry.indexRow->view());
      if (!removed) return fail(removed.error());
    }
    auto removed = walDel(txn, tables.properties, entry.rowKey);
    if (!removed) return fail(removed.error());
  }
  return {};
}

Result<bool> LayoutBStore::deleteElementProperty(Transaction txn, ElementKind kind,
                                                 std::uint64_t id, std::string_view key) {
  // Answers true only when a row was there and has been removed. removeEdgeProperty() relies on
  // this to know whether the links need a change.
  const PropertyTables tables = propertyTablesOf(kind);
  // Looks the name up without creating it, so removing an unknown key adds nothing to the
  // dictionary.
  auto propertyId = dictLookup(txn, tables.dictionary, key);
  if (!propertyId) return fail(propertyId.error());
  if (!*propertyId) return false;
  const std::string rowKey = propertyRowKey(id, **propertyId);
  auto current = get(txn, tables.properties, rowKey);
  if (!current) return fail(current.error());
  if (!*current) return false;
  // The index row goes whether or not the key is indexed today: a row left behind
  // would keep answering lookups for a value that is gone.
  if (auto value = decodeSortableValue(**current)) {
    IndexRowBytes indexRow = indexRowFor(id, **propertyId, *value);
    auto removed = walDel(txn, tables.index, indexRow.view());
    if (!removed) return fail(removed.error());
  }
  // The property row goes last, once its value has served to find the index row.
  auto removed = walDel(txn, tables.properties, rowKey);
  if (!removed) return fail(removed.error());
  return true;
}

// Removing a property the vertex does not have is a success, as the flag from
// deleteElementProperty() is dropped.
Result<void> LayoutBStore::removeVertexProperty(Transaction txn, std::uint64_t vertexId,
                                                std::string_view key) {
  auto removed = deleteElementProperty(txn, ElementKind::kVertex, vertexId, key);
  if (!removed) return fail(removed.error());
  return {};
}

Result<void> LayoutBStore::removeEdgeProperty(Transaction txn, std::uint64_t edgeId,
                                              std::string_view key) {
  auto removed = deleteElementProperty(txn, ElementKind::kEdge, edgeId, key);
  if (!removed) return fail(removed.error());
  // The links change only if a weight was really removed; any other key has no copy there.
  if (!*removed || key != kWeightKey) return {};
  // Adjacency reads the weight from the link rows: without a weight they hold none.
  auto row = get(txn, Table::kEdges, u64Key(edgeId));
  if (!row) return fail(row.error());
  // Without the edge record the two ends are unknown, so there are no link rows to look for.
  if (!*row) return {};
  if ((*row)->size() != 16) return fail(Error::MalformedEdgeRecord);
  const std::uint64_t outVertexId = loadBe64((*row)->data());
  const std::uint64_t inVertexId = loadBe64((*row)->data() + 8);
  for (const std::string& link : {linkRow(outVertexId, kLinkOut, inVertexId, edgeId),
                                  linkRow(inVertexId, kLinkIn, outVertexId, edgeId)}) {
    auto present = get(txn, Table::kLinks, link);
    if (!present) return fail(present.error());
    if (!*present) return fail(Error::MalformedEdgeRecord);
    // An empty value already stands for no weight, so such a link needs no write.
    if (!(*present)->empty()) KORVANE_TRY_VOID(walPut(txn, Table::kLinks, link, {}));
  }
  return {};
}

// ---- reads ----

Result<std::optional<PropertyValue>> LayoutBStore::readElementProperty(Transaction txn,
                                                                       ElementKind kind,
                                                                       std::uint64_t id,
                                                                       std::string_view key) {
  // A key without an id and an element without the row both answer none; only the second needs a
  // look at the property table.
  const PropertyTables tables = propertyTablesOf(kind);
  auto propertyId = dictLookup(txn, tables.dictionary, key);
  if (!propertyId) return fail(propertyId.error());
  if (!*propertyId) return std::optional<PropertyValue>();
  auto row = get(txn, tables.properties, propertyRowKey(id, **propertyId));
  if (!row) return fail(row.error());
  if (!*row) return std::optional<PropertyValue>();
  auto value = decodeSortableValue(**row);
  // A row that does not decode is damage, not an absent property.
  if (!value) return fail(Error::MalformedValue);
  return value;
}

Result<std::optional<PropertyValue>> LayoutBStore::getVertexProperty(Transaction txn,
                                                                     std::uint64_t vertexId,
                                                                     std::string_view key) {
  return readElementProperty(txn, ElementKind::kVertex, vertexId, key);
}

Result<std::optional<PropertyValue>> LayoutBStore::getEdgeProperty(Transaction txn,
                                                                   std::uint64_t edgeId,
                                                                   std::string_view key) {
  // The caller sees an edge id where the row holds the common id kind; every other value passes
  // through unchanged.
  auto value = readElementProperty(txn, ElementKind::kEdge, edgeId, key);
  if (!value) return fail(value.error());
  // The storage form keeps one id kind; on an edge it is read as an edge id.
  if (*value && (*value)->kind() == PropertyKind::kVertexId) {
    return std::optional<PropertyValue>(PropertyValue::ofEdgeId((*value)->asId()));
  }
  return value;
}

Result<std::unique_ptr<VertexPropertyReader>> LayoutBStore::vertexPropertyReader(
    Transaction txn, std::string_view key) {
  auto propertyId = dictLookup(txn, Table::kVertexPropertyDict, key);
  if (!propertyId) return fail(propertyId.error());
  try {
    // A known key in a read transaction gets the cursor reader. The write transaction gets the
    // reader that looks up each row, and so does an unknown key in any transaction, where that
    // reader answers none every time.
    if (*propertyId && txn != writeTxn_.load(std::memory_order_acquire)) {
      auto cursor = Cursor::open(txn, dbi(Table::kVertexProperties), Error::LmdbCursorFailed);
      if (!cursor) return fail(cursor.error());
      return std::unique_ptr<VertexPropertyReader>(
          std::make_unique<CursorVertexPropertyReader>(std::move(*cursor), **propertyId));
    }
    // Passes the optional itself, so an unknown key reaches the reader as no id.
    return std::unique_ptr<VertexPropertyReader>(
        std::make_unique<LayoutBVertexPropertyReader>(*this, txn, *propertyId));
  } catch (const std::bad_alloc&) {
    // A failed allocation becomes an error result, so the exception does not leave the store.
    return fail(Error::OutOfMemory);
  }
}

Result<bool> LayoutBStore::vertexPropertyEquals(Transaction txn, std::uint64_t vertexId,
                                                std::string_view key, std::string_view text) {
  auto value = getVertexProperty(txn, vertexId, key);
  if (!value) return fail(value.error());
  // An absent property or one that is not text is simply unequal, not an error.
  if (!*value || !(*value)->isText()) return false;
  // The marker is taken off both sides, so a stored "abc" with a marker equals a plain "abc", and
  // the other way round.
  return withoutTextMarker((*value)->bytes()) == withoutTextMarker(text);
}

// Does not check that the vertex exists: a missing one gives an iterator that ends at once.
Result<StoreIteratorPtr<std::string>> LayoutBStore::vertexPropertyKeys(Transaction txn,
                                                                       std::uint64_t vertexId) {
  auto walk = walkProperties(*this, txn, ElementKind::kVertex, vertexId);
  if (!walk) return fail(walk.error());
  // The lambda moves the walk into the iterator, so it can be run only once.
  return allocateIterator<std::string>([&] {
    return std::make_unique<PropertyKeyIterator>(*this, txn, Table::kVertexPropertyDict,
                                                 std::move(*walk));
  });
}

Result<StoreIteratorPtr<std::string>> LayoutBStore::edgePropertyKeys(Transaction txn,
                                                                     std::uint64_t edgeId) {
  auto walk = walkProperties(*this, txn, ElementKind::kEdge, edgeId);
  if (!walk) return fail(walk.error());
  return allocateIterator<std::string>([&] {
    // Must name the dictionary of the same kind as the walk, since a property id has a meaning
    // only within its own dictionary.
    return std::make_unique<PropertyKeyIterator>(*this, txn, Table::kEdgePropertyDict,
                                                 std::move(*walk));
  });
}

Result<StoreIteratorPtr<PropertyEntry>> LayoutBStore::edgeProperties(Transaction txn,
                                                                     std::uint64_t edgeId) {
  // Rows are read and decoded as the caller advances, so a malformed value surfaces from next()
  // and not from this call.
  auto walk = walkProperties(*this, txn, ElementKind::kEdge, edgeId);
  if (!walk) return fail(walk.error());
  return allocateIterator<PropertyEntry>(
      [&] { return std::make_unique<EdgePropertyIterator>(*this, txn, std::move(*walk)); });
}

}  // namespace korvane::storage::layout_b
