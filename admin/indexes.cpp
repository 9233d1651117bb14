// Property index commands: create-index, reindex, reindex-all, add --index, list index.

#include <map>
#include <set>
#include <utility>

#include "admin/backup_set.h"
#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "admin/index_build.h"
#include "base/byte_order.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_index.h"
#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::admin {
namespace {

using storage::layout_a::LayoutAStore;
using storage::layout_b::LayoutBStore;

// The size limit for a keys file, in bytes: 1 << 20 is 1,048,576.
constexpr std::size_t kKeysFileLimit = 1 << 20;

// --map-size when given, else the largest of the default and the "map_size.lock" files.
Result<std::uint64_t> indexMapSize(AdminContext& ctx, const std::string& folder) {
  // A size given by hand is taken as it is, without reading the recorded ones.
  if (ctx.mapSizeGiven) return ctx.mapSize;
  return readMapSizeLock(folder, kDefaultMapSize);
}

// Opens for writing but does not create, so a mistyped database name fails instead of leaving an
// empty database behind. The folder is worked out first because the map size, which the open
// needs, may come from files in it.
Result<OpenDatabase> openExisting(AdminContext& ctx) {
  const std::string dataDir = ctx.dataDir();
  auto folder = databaseFolder(dataDir, *ctx.options.db);
  if (!folder) return fail(folder.error());
  auto mapSize = indexMapSize(ctx, *folder);
  if (!mapSize) return fail(mapSize.error());
  return openDatabase({.dataDir = dataDir,
                       .name = *ctx.options.db,
                       .mapSize = *mapSize,
                       .access = Access::kWrite,
                       .create = false,
                       .force = ctx.options.force});
}

// The single key comes first, then the lines of the file in their order. Duplicates are kept:
// registering one again finds its catalog row and writes nothing, though the key counts logged by
// runCreateIndex include it.
Result<std::vector<std::string>> keyList(AdminContext& ctx) {
  std::vector<std::string> keys;
  if (ctx.options.key) keys.push_back(*ctx.options.key);
  if (ctx.options.keysFile) {
    auto text = readSmallFile(*ctx.options.keysFile, kKeysFileLimit);
    if (!text) return fail(text.error());
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      // A last line without a line feed uses up the rest; otherwise the feed is dropped along with
      // its line, so each turn shortens the text and the loop ends.
      rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
      // Trimming takes the carriage return of a CRLF file too. For two spaces, "name", a space and
      // a carriage return, first is 2 and the last kept position is 5, so 5 - 2 + 1 = 4 characters
      // remain. A line of blanks has no first position and is skipped.
      const auto first = line.find_first_not_of(" \t\r");
      if (first == std::string_view::npos) continue;
      line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
      // Tested after trimming, so an indented "#" starts a comment as well. A "#" further along
      // the line belongs to the key.
      if (line.starts_with("#")) continue;
      keys.emplace_back(line);
    }
  }
  return keys;
}

}  // namespace

Result<void> runCreateIndex(AdminContext& ctx) {
  const std::string& name = *ctx.options.db;
  auto folder = databaseFolder(ctx.dataDir(), name);
  if (!folder) return fail(folder.error());
  auto layout = detectDatabase(*folder);
  if (!layout) return fail(layout.error());
  // An empty optional also differs from kLayoutB, so a folder without a database ends here too,
  // before anything is opened.
  if (*layout != storage::StorageLayout::kLayoutB) {
    log::error(kAdminScope,
               "create-index supports Layout B only; use reindex --db <db> --index <key> for a "
               "stopped legacy database");
    return fail(Error::CreateIndexUnsupportedOnLegacy);
  }
  const std::string element = ctx.options.element.value_or("vertex");
  if (element != "vertex" && element != "edge") return fail(Error::InvalidElementType);
  auto keys = keyList(ctx);
  if (!keys) return fail(keys.error());
  if (keys->empty()) return fail(Error::MissingIndex);
  auto db = openExisting(ctx);
  if (!db) return fail(db.error());
  // A reference cast throws when the type does not match; the layout check above is what keeps
  // this one valid.
  auto& store = dynamic_cast<LayoutBStore&>(db->backend());
  log::info(kAdminScope, "create-index: registering ", keys->size(), " ", element,
            " keys, then building in one pass");
  {
    auto access = db->service().beginWriteAccess();
    if (!access) return fail(access.error());
    store.setLogIndexProgress(true);
    // A missing label becomes an empty one, for which only the label-less catalog key is written.
    auto created =
        createIndexes(store, access->txn(), element, ctx.options.label.value_or(""), *keys);
    // Switched off before the result is looked at, so that a failed build does not leave the store
    // logging progress.
    store.setLogIndexProgress(false);
    if (!created) return fail(created.error());
    if (!access->commit()) return fail(Error::LmdbTxnCommitFailed);
  }
  log::info(kAdminScope, "create-index: ", keys->size(), " ", element, " keys ready in '", name,
            "'");
  return {};
}

// Both layouts share the open, the transaction and the commit, and differ only in the call that
// writes. Layout B registers the key and rebuilds its vertex indexes together, so the reported
// count may go beyond this key; Layout A is handed the one key to backfill.
Result<void> runReindex(AdminContext& ctx) {
  const std::string& name = *ctx.options.db;
  const std::string& key = *ctx.options.index;
  auto db = openExisting(ctx);
  if (!db) return fail(db.error());
  std::uint64_t entries = 0;
  {
    auto access = db->service().beginWriteAccess();
    if (!access) return fail(access.error());
    Result<std::uint64_t> written =
        db->layout() == storage::StorageLayout::kLayoutB
            ? reindexVertexKey(dynamic_cast<LayoutBStore&>(db->backend()), access->txn(), key)
            : dynamic_cast<LayoutAStore&>(db->backend()).backfillVertexIndex(access->txn(), key);
    if (!written) return fail(written.error());
    if (!access->commit()) return fail(Error::LmdbTxnCommitFailed);
    // Copied out because the result ends with the block; the log line then reports only what has
    // been committed.
    entries = *written;
  }
  log::info(kAdminScope, "reindex: '", key, "' in '", name, "' -- ", entries,
            " vertex index entries written");
  return {};
}

// Layout B rebuilds vertices and edges in one transaction, so either both are committed or neither
// is. Layout A commits after each index, so a later failure leaves the earlier ones in place, and
// its error messages say how many those are.
Result<void> runReindexAll(AdminContext& ctx) {
  const std::string& name = *ctx.options.db;
  auto db = openExisting(ctx);
  if (!db) return fail(db.error());
  // The pointer cast gives null for another store type, which makes it the test for the layout.
  // The reference cast further down relies on this branch having returned.
  if (auto* store = dynamic_cast<LayoutBStore*>(&db->backend())) {
    auto access = db->service().beginWriteAccess();
    if (!access) return fail(access.error());
    auto vertexEntries = prepareDocumentIndexes(*store, access->txn());
    if (!vertexEntries) {
      log::error(kAdminScope, "reindex-all: failed (", errorName(vertexEntries.error()), ")");
      return fail(vertexEntries.error());
    }
    storage::layout_b::IndexBuildOptions options;
    // prepareDocumentIndexes builds vertices only, so edges need a pass of their own, in the same
    // transaction.
    auto edgeStats =
        storage::layout_b::buildIndex(*store, access->txn(), storage::ElementKind::kEdge, options);
    if (!edgeStats) {
      log::error(kAdminScope, "reindex-all: edge index failed (", errorName(edgeStats.error()),
                 ")");
      return fail(edgeStats.error());
    }
    if (!access->commit()) {
      log::error(kAdminScope, "reindex-all: commit failed (LmdbTxnCommitFailed)");
      return fail(Error::LmdbTxnCommitFailed);
    }
    log::info(kAdminScope, "reindex-all: '", name, "' -- ", *vertexEntries, " vertex and ",
              edgeStats->written, " edge entries rebuilt");
    return {};
  }
  auto& store = dynamic_cast<LayoutAStore&>(db->backend());
  auto indexes = store.listIndexes();
  if (!indexes) return fail(indexes.error());
  if (indexes->empty()) {
    log::info(kAdminScope, "reindex-all: no indexes registered on '", name,
              "' -- nothing to do (register with: reindex --db ", name, " --index <key>)");
    return {};
  }
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  for (const auto& index : *indexes) {
    // Edge indexes are reported and passed over without failing the command, and they do not enter
    // the totals.
    if (index.element != "vertex") {
      log::info(kAdminScope, "reindex-all: skipping edge index '", index.propertyKey,
                "' (not supported by the bulk path)");
      continue;
    }
    // A fresh transaction for each index. If the third of three fails, done is 2 and those two
    // stay committed.
    auto access = db->service().beginWriteAccess();
    if (!access) return fail(access.error());
    auto entries = store.backfillVertexIndex(access->txn(), index.propertyKey);
    if (!entries) {
      log::error(kAdminScope, "reindex-all: '", index.propertyKey, "' failed (",
                 errorName(entries.error()), ") -- ", done, " index(es) already committed");
      return fail(entries.error());
    }
    if (!access->commit()) {
      log::error(kAdminScope, "reindex-all: commit for '", index.propertyKey,
                 "' failed (LmdbTxnCommitFailed) -- ", done, " index(es) already committed");
      return fail(Error::LmdbTxnCommitFailed);
    }
    // Counted only after the commit, since the messages above present this number as work already
    // committed.
    ++done;
    total += *entries;
    log::info(kAdminScope, "  '", index.propertyKey, "' -> ", *entries, " entries (committed)");
  }
  log::info(kAdminScope, "reindex-all: '", name, "' -- ", done, " vertex index(es) rebuilt, ",
            total, " entries total");
  return {};
}

// A missing database is created here, unlike in the reindex commands, and newLayout stays at its
// default, Layout B.
Result<void> runAddIndex(AdminContext& ctx) {
  const std::string& name = *ctx.options.db;
  const std::string& key = *ctx.options.index;
  auto db = openDatabase({.dataDir = ctx.dataDir(),
                          .name = name,
                          .mapSize = kDefaultMapSize,
                          .access = Access::kWrite,
                          .create = true,
                          .force = ctx.options.force});
  if (!db) return fail(db.error());
  {
    auto access = db->service().beginWriteAccess();
    if (!access) return fail(access.error());
    // Registration goes through the common graph interface, so no cast to a store type is needed.
    // A failure returns from here before the commit.
    KORVANE_TRY_VOID(db->graph().registerIndex(access->txn(), "vertex", "vertex", key));
    if (!access->commit()) return fail(Error::LmdbTxnCommitFailed);
  }
  log::info(kAdminScope, "Successfully registered secondary index for property key '", key,
            "' inside database namespace '", name, "'");
  return {};
}

Result<void> runListIndexes(AdminContext& ctx) {
  const std::string name = ctx.dbOrDefault();
  auto db = openDatabase({.dataDir = ctx.dataDir(),
                          .name = name,
                          .mapSize = kDefaultMapSize,
                          .access = Access::kRead});
  if (!db) return fail(db.error());
  // One entry per element and key, with the rows of that element's index.
  std::vector<std::pair<std::string, std::string>> entries;
  // The vector keeps the order of the listing for the output, while this map holds the row count
  // for the same element and key pair.
  std::map<std::pair<std::string, std::string>, std::uint64_t> counts;
  if (auto* store = dynamic_cast<LayoutBStore*>(&db->backend())) {
    using storage::layout_b::Table;
    auto access = db->service().beginReadAccess();
    if (!access) return fail(Error::LmdbTxnBeginFailed);
    auto listed = storage::layout_b::scanIndexKeys(access->txn(), store->dbi(Table::kCatalog));
    if (!listed) return fail(listed.error());
    // The catalog can hold several rows for one element and key, a label-less one and one for each
    // label. Only the first of them makes an entry.
    std::set<std::pair<std::string, std::string>> seen;
    for (auto& entry : *listed) {
      auto pair = std::make_pair(entry.element, entry.propertyKey);
      if (seen.insert(pair).second) entries.push_back(std::move(pair));
    }
    for (const auto& [element, key] : entries) {
      const bool vertex = element == "vertex";
      std::uint64_t rows = 0;
      auto propertyId = store->dictLookup(
          access->txn(), vertex ? Table::kVertexPropertyDict : Table::kEdgePropertyDict, key);
      // Counting does not stop the listing: a key without a dictionary id, a failed lookup or a
      // cursor that does not open leaves the count at 0.
      if (propertyId && *propertyId) {
        // Index rows begin with the label id and the property id (two big-endian u16).
        auto cursor = storage::layout_b::Cursor::open(
            access->txn(), store->dbi(vertex ? Table::kVertexIndex : Table::kEdgeIndex),
            Error::LmdbCursorOpenFailed);
        if (cursor) {
          // The label id leads the row key, so the rows of one property are scattered over the
          // labels and the whole index is walked for each listed key. That makes the cost grow
          // with keys times rows.
          for (auto row = cursor->first(); row && *row; row = cursor->next()) {
            std::string_view k = (*row)->key;
            // The size test keeps the two-byte load inside the key. Key bytes 00 03 01 02 mean
            // label 3 and property 0x0102, which is 258.
            if (k.size() >= 4 && loadBe16(k.data() + 2) == **propertyId) ++rows;
          }
        }
      }
      counts[{element, key}] = rows;
    }
  } else {
    auto& storeA = dynamic_cast<LayoutAStore&>(db->backend());
    auto listed = storeA.listIndexes();
    if (!listed) return fail(listed.error());
    auto access = db->service().beginReadAccess();
    if (!access) return fail(Error::LmdbTxnBeginFailed);
    for (auto& entry : *listed) {
      std::uint64_t rows = 0;
      // The prefix stores the length in two bytes, so a name of 65536 bytes or more cannot be
      // expressed and keeps a count of 0.
      if (entry.propertyKey.size() < 65536) {
        std::string prefix("I");
        // For "name" the prefix is "I", the bytes 00 04 and the text, seven bytes in all. With the
        // length in front, rows of "name2" do not match it.
        appendBe16(prefix, static_cast<std::uint16_t>(entry.propertyKey.size()));
        prefix += entry.propertyKey;
        auto cursor = storage::layout_b::Cursor::open(
            access->txn(), storeA.dbi(storage::layout_a::Table::kPropertyIndex),
            Error::LmdbCursorOpenFailed);
        if (cursor) {
          // LMDB keeps keys sorted, so the rows that share the prefix stand together and the scan
          // can end at the first key without it.
          for (auto row = cursor->seek(prefix); row && *row && (*row)->key.starts_with(prefix);
               row = cursor->next()) {
            // At least eight bytes must follow the prefix for a row to count; with the seven-byte
            // prefix of "name" that means a key of 15 bytes or more.
            if ((*row)->key.size() >= prefix.size() + 8) ++rows;
          }
        }
      }
      counts[{entry.element, entry.propertyKey}] = rows;
      entries.emplace_back(entry.element, entry.propertyKey);
    }
  }
  std::string out;
  if (entries.empty()) {
    out = strCat("No indexes registered on '", name, "'.\n");
  } else {
    out = strCat("Indexes on '", name, "' (", entries.size(), "):\n");
    for (const auto& entry : entries) {
      std::string element = entry.first;
      std::string key = entry.second;
      // The padding only widens: "edge" grows to eight characters, while a longer name stays whole
      // and pushes its columns to the right. Copies are padded because the original pair is still
      // needed to look up the count.
      if (element.size() < 8) element.resize(8, ' ');
      if (key.size() < 32) key.resize(32, ' ');
      out += strCat("  ", element, " ", key, " ", counts[entry], " entries\n");
    }
  }
  // The listing is the result of the command, so it goes to the output in one piece and not to the
  // log.
  ctx.io.writeOut(out);
  return {};
}

}  // namespace korvane::admin
