// Layout A property indexes: registration, row upkeep, building an index over
// existing vertices and rebuilding indexes of the older index format. An index is
// registered per element kind and key, for every label; only vertex indexes hold rows.
//
// A value the index cannot hold (an index form over 256 bytes, or a row key over
// LMDB's key limit) marks the index incomplete: lookups then answer
// PropertyNotIndexed, so neither they nor a planner treat the index as whole. A
// rebuild that holds every value clears the mark.

#include "base/byte_order.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/layout_a/layout_a_checks.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/lmdb_error.h"

namespace korvane::storage::layout_a {

namespace {
// The one-byte value of every row this code writes to the two index tables. Reads here test only
// that a row is there, except for the format marker, which holds a version.
constexpr std::string_view kPresent("\x01", 1);

// Only the exact string "edge" selects edges; every other string, "Edge" and the empty one
// included, means vertices.
ElementKind kindOf(std::string_view element) {
  return element == "edge" ? ElementKind::kEdge : ElementKind::kVertex;
}

// Whether an index holds rows in the older form: a row whose value is not a text
// right at the start of the index, or among the numbers.
Result<bool> needsRebuild(LayoutAStore& store, MDB_txn* txn, std::string_view prefix) {
  // Only the index table is sampled, so the answer comes from at most two rows however large the
  // index is.
  auto cursor = Cursor::open(txn, store.dbi(Table::kPropertyIndex), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  // The bare prefix finds the index's lowest row; the prefix plus 02 skips the texts (kind byte
  // 01) and finds the first row from the number kind upwards. A number row in the current form
  // also starts with a byte other than 01, so an index with numbers is rebuilt whichever form they
  // are in.
  for (std::string probe : {std::string(prefix), std::string(prefix) + '\x02'}) {
    auto row = cursor->seek(probe);
    if (!row) return fail(row.error());
    // A null's row has just the 8 id bytes after the prefix, so a longer key is required before
    // its first form byte is examined. The prefix test rejects a seek that ran on into another
    // key's index.
    if (*row && (*row)->key.size() > prefix.size() + 8 && (*row)->key.starts_with(prefix) &&
        (*row)->key[prefix.size()] != '\x01') {
      return true;
    }
  }
  return false;
}

}  // namespace

// The set holds names without an element kind, so a hit does not tell whether vertices or edges
// are indexed; isIndexRegistered answers that from the table.
bool LayoutAStore::inIndexedSet(std::string_view name) const {
  std::shared_lock lock(indexedLock_);
  return indexed_.find(name) != indexed_.end();
}

void LayoutAStore::addIndexedKey(std::string_view name) {
  std::unique_lock lock(indexedLock_);
  if (indexed_.find(name) == indexed_.end()) indexed_.emplace(name);
}

Result<bool> LayoutAStore::isIndexRegistered(MDB_txn* txn, ElementKind kind,
                                             std::string_view name) {
  auto row = get(txn, Table::kIndexedProperties, indexedPropertyKey(kind, name));
  if (!row) return fail(row.error());
  return row->has_value();
}

// Completeness is the absence of a mark, so a name that was never registered also reads as
// complete. Callers have to check registration first.
Result<bool> LayoutAStore::isIndexComplete(MDB_txn* txn, std::string_view name) {
  auto mark = get(txn, Table::kIndexedProperties, incompleteIndexKey(name));
  if (!mark) return fail(mark.error());
  return !mark->has_value();
}

Result<void> LayoutAStore::storeIndexedProperty(MDB_txn* txn, ElementKind kind,
                                                std::string_view name) {
  const std::string key = indexedPropertyKey(kind, name);
  // Failure comes in two layers: the Result carries an error of the call itself, and the code
  // inside it is LMDB's own, which is logged and mapped below.
  auto rc = walPutLegacy(txn, Table::kIndexedProperties, key, kPresent);
  if (!rc) return fail(rc.error());
  if (*rc != MDB_SUCCESS) {
    log::error(log_scope::kLmdb, "Failed to store indexed property: key=", describeRecord(key),
               ", value=", describeRecord(kPresent));
    return fail(lmdbError(*rc, Error::LmdbPutFailed));
  }
  addIndexedKey(name);
  return {};
}

// Adds or removes the single row for this vertex, name and value. The row key is rebuilt from the
// value, so a removal must be given the value that was indexed. For the name "age" and the integer
// 30 the key has 6 prefix bytes, 9 form bytes and 8 id bytes, 23 in all.
Result<void> LayoutAStore::updateIndex(MDB_txn* txn, std::uint64_t id, std::string_view name,
                                       const PropertyValue& value, bool add) {
  auto prefix = indexRowPrefix(name);
  if (!prefix) return fail(prefix.error());
  const std::string encoded = encodeIndexValue(value);
  auto markIncomplete = [&]() -> Result<void> {
    return put(txn, Table::kIndexedProperties, incompleteIndexKey(name), kPresent);
  };
  // The kind byte counts towards the limit: a text of 255 bytes has a form of 256 and fits, while
  // one of 256 bytes marks the index incomplete. Removing that value later does not clear the
  // mark.
  if (encoded.size() > kMaxIndexedValueBytes) {
    if (!add) return {};  // such a value never had a row
    log::warn(log_scope::kLmdb, "updateIndex: value too long (", encoded.size(), " bytes) for key ",
              name, ", index entry skipped");
    return markIncomplete();
  }
  std::string key = std::move(*prefix);
  key += encoded;
  appendBe64(key, id);
  if (add) {
    auto rc = walPutLegacy(txn, Table::kPropertyIndex, key, kPresent);
    if (!rc) return fail(rc.error());
    // The value can be within its own limit while the whole key is not. With LMDB's default
    // maximum of 511 bytes, a 300-byte name and a 200-byte text need 303 + 201 + 8 = 512. The
    // write itself still succeeds, at the price of the mark.
    if (*rc == MDB_BAD_VALSIZE) {
      log::warn(log_scope::kLmdb, "updateIndex: mdb_put failed for key ", name,
                " (value length=", encoded.size(), "), index entry skipped");
      return markIncomplete();
    }
    if (*rc != MDB_SUCCESS) return fail(lmdbError(*rc, Error::LmdbPutFailed));
    return {};
  }
  auto rc = walDelLegacy(txn, Table::kPropertyIndex, key);
  if (!rc) return fail(rc.error());
  // A row that is missing, or whose key was too long to have been stored, leaves nothing to
  // remove.
  if (*rc != MDB_SUCCESS && *rc != MDB_NOTFOUND && *rc != MDB_BAD_VALSIZE) {
    return fail(lmdbError(*rc, Error::LmdbDelFailed));
  }
  // Older programs indexed an empty text as a boolean true.
  if (value.isText() && value.bytes().empty()) {
    // The recursion is one level deep, because a boolean is not a text.
    return updateIndex(txn, id, name, PropertyValue::ofBoolean(true), /*add=*/false);
  }
  return {};
}

// Walks the element's property rows and keeps those whose name is registered for this kind. The
// name is what follows the prefix in the key, and a value is decoded only once its name has
// matched.
Result<std::vector<PropertyEntry>> LayoutAStore::indexedProperties(
    MDB_txn* txn, ElementKind kind, std::string_view propertyPrefix) {
  std::vector<PropertyEntry> indexed;
  auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  for (auto row = cursor->seek(propertyPrefix);; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with(propertyPrefix)) break;
    std::string name((*row)->key.substr(propertyPrefix.size()));
    auto registered = isIndexRegistered(txn, kind, name);
    if (!registered) return fail(registered.error());
    if (*registered) {
      indexed.push_back(
          PropertyEntry{std::move(name), deserializeValue((*row)->value, valueForm_)});
    }
  }
  return indexed;
}

// Registers the name and rebuilds its rows from nothing: old rows go first, then the mark, then
// one row is written per vertex that has the property. It serves first registration, repair of an
// incomplete index and the format upgrade alike.
Result<std::uint64_t> LayoutAStore::backfillVertexIndex(MDB_txn* txn, std::string_view name) {
  KORVANE_TRY_VOID(storeIndexedProperty(txn, ElementKind::kVertex, name));
  auto prefix = indexRowPrefix(name);
  if (!prefix) return fail(prefix.error());
  {
    auto cursor = Cursor::open(txn, dbi(Table::kPropertyIndex), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    // Each round seeks the prefix again, so it takes the lowest row still left and does not depend
    // on where a deletion leaves the cursor.
    for (auto row = cursor->seek(*prefix);; row = cursor->seek(*prefix)) {
      if (!row) return fail(row.error());
      if (!*row || !(*row)->key.starts_with(*prefix)) break;
      auto rc = walCursorDelLegacy(txn, cursor->get(), Table::kPropertyIndex);
      if (!rc) return fail(rc.error());
      if (*rc != MDB_SUCCESS) return fail(lmdbError(*rc, Error::LmdbCursorDelFailed));
    }
  }
  // The mark must go before the rows are written: updateIndex sets it again if a value does not
  // fit, and clearing it afterwards would hide that.
  auto cleared = del(txn, Table::kIndexedProperties, incompleteIndexKey(name));
  if (!cleared) return fail(cleared.error());

  // The vertex ids first: the rows are written while nothing walks the vertices.
  std::vector<std::uint64_t> ids;
  {
    auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    for (auto row = cursor->seek(kVertexRowPrefix);; row = cursor->next()) {
      if (!row) return fail(row.error());
      if (!*row || !(*row)->key.starts_with(kVertexRowPrefix)) break;
      if ((*row)->key.size() == 10) ids.push_back(loadBe64((*row)->key.data() + 2));
    }
  }
  std::uint64_t count = 0;
  for (std::uint64_t id : ids) {
    auto value = getVertexProperty(txn, id, name);
    if (!value) return fail(value.error());
    if (!*value) continue;
    KORVANE_TRY_VOID(updateIndex(txn, id, name, **value, /*add=*/true));
    // Counts the vertices that have the property, including those whose value updateIndex skipped.
    ++count;
  }
  return count;
}

Result<void> LayoutAStore::upgradeIndexFormat(MDB_txn* txn) {
  const std::string markerKey = indexFormatKey();
  auto marker = get(txn, Table::kIndexedProperties, markerKey);
  if (!marker) return fail(marker.error());
  // A marker of one byte above 1 means there is nothing to do; a missing marker or one of another
  // length leads to the upgrade.
  if (*marker && (*marker)->size() == 1 && static_cast<std::uint8_t>((**marker)[0]) > 1) return {};
  if (readOnly_) return fail(needsWriteToOpen("its indexes in the current format"));

  // The names are collected before any rebuild, because backfillVertexIndex writes to the same
  // table this cursor walks.
  std::vector<std::string> names;
  {
    auto cursor = Cursor::open(txn, dbi(Table::kIndexedProperties), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    for (auto row = cursor->first();; row = cursor->next()) {
      if (!row) return fail(row.error());
      if (!*row) break;
      const std::string_view key = (*row)->key;
      // Three bytes, the kind and FF FF, precede the name. The format marker and the incomplete
      // marks start with FF and so are passed over.
      if (key.size() > 3 && key[0] == '\0') names.emplace_back(key.substr(3));
    }
  }
  std::uint64_t rebuilt = 0;
  for (const std::string& name : names) {
    auto prefix = indexRowPrefix(name);
    if (!prefix) return fail(prefix.error());
    auto rebuild = needsRebuild(*this, txn, *prefix);
    if (!rebuild) return fail(rebuild.error());
    if (!*rebuild) continue;
    auto count = backfillVertexIndex(txn, name);
    if (!count) return fail(count.error());
    log::info(log_scope::kLmdb, "index format upgrade: rebuilt '", name, "' (", *count,
              " entries)");
    ++rebuilt;
  }
  // Written last: a failed rebuild returns before this point, so the version is not recorded for
  // an upgrade that stopped halfway.
  KORVANE_TRY_VOID(put(txn, Table::kIndexedProperties, markerKey,
                       std::string(1, static_cast<char>(kIndexFormatVersion))));
  log::info(log_scope::kLmdb, "index format upgraded to v", kIndexFormatVersion, " (", rebuilt,
            " of ", names.size(), " vertex index(es) rebuilt)");
  return {};
}

// The label is checked but not stored, as an index covers every label. Edges get only the
// registration row; vertices also get their rows filled in.
Result<void> LayoutAStore::registerIndex(Transaction txn, std::string_view elementKind,
                                         std::string_view label, std::string_view propertyKey) {
  if (!label.empty()) KORVANE_TRY_VOID(checkName(label));
  KORVANE_TRY_VOID(checkName(propertyKey));
  const ElementKind kind = kindOf(elementKind);
  auto registered = isIndexRegistered(txn, kind, propertyKey);
  if (!registered) return fail(registered.error());
  if (kind == ElementKind::kEdge) {
    if (*registered) return {};
    return storeIndexedProperty(txn, kind, propertyKey);
  }
  if (*registered) {
    // Registering an incomplete index again rebuilds it.
    auto complete = isIndexComplete(txn, propertyKey);
    if (!complete) return fail(complete.error());
    if (*complete) return {};
  }
  auto count = backfillVertexIndex(txn, propertyKey);
  if (!count) return fail(count.error());
  log::info(log_scope::kLmdb, "registerIndex: '", propertyKey, "' registered and backfilled (",
            *count, " entries)");
  return {};
}

Result<bool> LayoutAStore::hasPropertyIndex(Transaction txn, std::string_view elementKind,
                                            std::string_view, std::string_view propertyKey) {
  const ElementKind kind = kindOf(elementKind);
  auto registered = isIndexRegistered(txn, kind, propertyKey);
  if (!registered) return fail(registered.error());
  // An edge index holds no rows, so registration alone decides; a vertex index must also be
  // complete.
  if (!*registered || kind == ElementKind::kEdge) return *registered;
  return isIndexComplete(txn, propertyKey);
}

}  // namespace korvane::storage::layout_a
