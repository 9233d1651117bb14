/*
 * Registers property indexes in the catalog of a Layout B store and fills them from the stored
 * rows. Each entry point first writes its catalog keys through one shared helper, then runs a
 * build for a whole element kind; the build is told the kind and not the keys, so registration has
 * to come first. Nothing here commits, so after an error the caller must give up the transaction,
 * which may already hold some registrations.
 */
#include "admin/index_build.h"

#include <set>
#include <string>

#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_index.h"

namespace korvane::admin {
namespace {

using storage::layout_b::LayoutBStore;
using storage::layout_b::Table;

// Being present is what marks an index as registered; the code here tests for the key and does not
// look at this value.
constexpr std::string_view kRegistered("\x01", 1);

// Writes the registration keys of one index; true when it was not registered before.
Result<bool> registerOnly(LayoutBStore& store, storage::Transaction txn, std::string_view element,
                          std::string_view label, std::string_view key) {
  // Both names are checked before the first put, so a bad label does not leave the label-less key
  // behind.
  KORVANE_TRY_VOID(storage::layout_b::checkName(key));
  if (!label.empty()) KORVANE_TRY_VOID(storage::layout_b::checkName(label));
  auto labelless = storage::layout_b::indexCatalogKey(element, {}, key);
  if (!labelless) return fail(labelless.error());
  auto existing = store.get(txn, Table::kCatalog, *labelless);
  if (!existing) return fail(existing.error());
  // Only the label-less key decides the answer. Registering a key with label A and then with label
  // B writes two catalog rows and returns true, then writes one row and returns false.
  const bool isNew = !existing->has_value();
  if (isNew) KORVANE_TRY_VOID(store.walPut(txn, Table::kCatalog, *labelless, kRegistered));
  if (!label.empty()) {
    auto labelled = storage::layout_b::indexCatalogKey(element, label, key);
    if (!labelled) return fail(labelled.error());
    auto present = store.get(txn, Table::kCatalog, *labelled);
    if (!present) return fail(present.error());
    if (!*present) KORVANE_TRY_VOID(store.walPut(txn, Table::kCatalog, *labelled, kRegistered));
  }
  return isNew;
}

Result<std::uint64_t> build(LayoutBStore& store, storage::Transaction txn,
                            storage::ElementKind kind, bool logProgress) {
  storage::layout_b::IndexBuildOptions options;
  options.logProgress = logProgress;
  auto stats = storage::layout_b::buildIndex(store, txn, kind, options);
  if (!stats) return fail(stats.error());
  return stats->written;
}

}  // namespace

// The names are gathered in a set, so one that many documents share is registered once, and
// writing starts only after the scan has ended. A failure during the scan therefore leaves the
// catalog as it was.
Result<std::uint64_t> prepareDocumentIndexes(LayoutBStore& store, storage::Transaction txn) {
  std::set<std::string> keys{"_id", "_class"};
  auto keyProperty = store.dictLookup(txn, Table::kVertexPropertyDict, "_key");
  if (!keyProperty) return fail(keyProperty.error());
  // Without a dictionary id for "_key" there is nothing to scan for, and just the two fixed names
  // are registered.
  if (*keyProperty) {
    auto cursor =
        storage::layout_b::Cursor::open(txn, store.dbi(Table::kVertexProperties),
                                        Error::LmdbCursorOpenFailed, Error::LmdbCursorGetFailed);
    if (!cursor) return fail(cursor.error());
    const std::uint16_t id = **keyProperty;
    // The property id stands behind the first eight bytes of the row key, so its rows are not
    // adjacent and the whole table is walked.
    for (auto row = cursor->first();; row = cursor->next()) {
      if (!row) return fail(row.error());
      if (!*row) break;
      std::string_view key = (*row)->key;
      // A matching key has ten bytes and ends in the id, high byte first: id 258 is 0x0102, so
      // key[8] must be 1 and key[9] must be 2. The casts matter where char is signed, since a byte
      // of 0xFF would otherwise compare as -1.
      if (key.size() != 10 || static_cast<std::uint8_t>(key[8]) != (id >> 8) ||
          static_cast<std::uint8_t>(key[9]) != (id & 0xFF)) {
        continue;
      }
      auto value = storage::layout_b::decodeSortableValue((*row)->value);
      // Values that do not decode or are not text are passed over, while a text that fails the
      // name check below ends the whole call.
      if (!value || value->kind() != storage::PropertyKind::kString) continue;
      const std::string& name = value->bytes();
      if (name == "_key" || keys.contains(name)) continue;
      KORVANE_TRY_VOID(storage::layout_b::checkName(name));
      keys.insert(name);
    }
  }
  for (const auto& key : keys) {
    auto added = registerOnly(store, txn, "vertex", {}, key);
    if (!added) return fail(added.error());
  }
  return build(store, txn, storage::ElementKind::kVertex, false);
}

Result<std::uint64_t> reindexVertexKey(LayoutBStore& store, storage::Transaction txn,
                                       std::string_view key) {
  auto added = registerOnly(store, txn, "vertex", {}, key);
  if (!added) return fail(added.error());
  // The build runs even if the key was registered before, and the count covers the vertex indexes
  // as a whole, not this key alone.
  return build(store, txn, storage::ElementKind::kVertex, false);
}

Result<void> createIndexes(LayoutBStore& store, storage::Transaction txn, std::string_view element,
                           std::string_view label, const std::vector<std::string>& keys) {
  if (keys.empty()) return fail(Error::MissingIndex);
  bool anyNew = false;
  for (const auto& key : keys) {
    auto added = registerOnly(store, txn, element, label, key);
    if (!added) return fail(added.error());
    anyNew = anyNew || *added;
  }
  // Keys that were all known cost no build, so this call does not refresh existing index rows;
  // reindexVertexKey does.
  if (!anyNew) return {};
  // Anything other than "vertex" is built as edges here, so the caller must have checked the
  // element name.
  auto built = build(
      store, txn, element == "vertex" ? storage::ElementKind::kVertex : storage::ElementKind::kEdge,
      true);
  if (!built) return fail(built.error());
  return {};
}

}  // namespace korvane::admin
