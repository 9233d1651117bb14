// Opening a Layout A database folder, and reopening its environment in place.

#include <sys/stat.h>

#include <cerrno>

#include "base/log.h"
#include "base/log_scopes.h"
#include "base/posix.h"
#include "engine/storage/layout_a/layout_a_checks.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/store_open.h"

namespace korvane::storage::layout_a {

namespace {
// Opens a database folder and readies its tables, and can later close and reopen the environment
// while keeping the same store object. Both paths run openEnvironment and then prepareTables,
// either in a write transaction that is then committed or through a reading route when the store
// is read-only. prepareTables fills in the table handles, the indexed key names, the access policy
// and the value form that later calls depend on. The store is ready only once that has succeeded
// and, for a writer, the commit has too.
constexpr std::uint64_t kDefaultMapSize = 1ull << 30;

}  // namespace

// Reads the store's own fields, so the folder, map size and flags must be set first; reloadEnv
// relies on them to open the same folder again.
Result<void> LayoutAStore::openEnvironment(bool logOpenFailure,
                                           std::shared_ptr<FolderClaim> claim) {
  EnvironmentSettings settings;
  settings.folder = folder_;
  settings.mapSize = mapSize_;
  settings.maxTables = kMaxTables;
  settings.maxReaders = kMaxReaders;
  settings.noLock = noLock_;
  settings.readOnly = readOnly_;
  settings.mapWholeFile = true;
  settings.logOpenFailure = logOpenFailure;
  settings.claim = std::move(claim);
  return environment_.open(settings);
}

// Runs inside the caller's transaction. LMDB keeps newly opened handles private to that
// transaction until it commits, so other transactions must not use dbis_ before then. `firstOpen`
// adds the checks that a reload skips: the other layout's marker and the manifest.
Result<void> LayoutAStore::prepareTables(MDB_txn* txn, bool firstOpen) {
  // A null name opens LMDB's unnamed table, which has to come first because the format check below
  // reads from it.
  if (int rc = mdb_dbi_open(txn, nullptr, 0, &dbis_[0]); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
  }
  // Done before the loop below can create tables, so a folder in the other format is refused
  // without tables being added to it.
  if (firstOpen) {
    auto layoutB = get(txn, Table::kMain, kLayoutBFormatKey);
    if (!layoutB) return fail(layoutB.error());
    if (*layoutB) return fail(Error::StorageFormatUnsupported);
  }
  const bool mayWrite = !readOnly_;
  for (std::size_t i = 1; i < kTableCount; ++i) {
    const std::string name(kTableNames[i]);
    const int rc = mdb_dbi_open(txn, name.c_str(), mayWrite ? MDB_CREATE : 0, &dbis_[i]);
    // A read-only open cannot create a missing table, so it is reported as needing a writable
    // open, not as a plain LMDB error.
    if (rc == MDB_NOTFOUND && !mayWrite) {
      return fail(needsWriteToOpen("its table '" + name + "'"));
    }
    if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
  }
  KORVANE_TRY_VOID(checkLabelFormat(txn, dbi(Table::kVertexLabels), mayWrite));
  KORVANE_TRY_VOID(checkLabelFormat(txn, dbi(Table::kEdgeLabels), mayWrite));
  KORVANE_TRY_VOID(checkEdgeKeyFormat(txn, dbi(Table::kEdgeLabels), mayWrite));
  KORVANE_TRY_VOID(backfillLabelCounts(txn, dbi(Table::kVertexLabels), mayWrite));
  KORVANE_TRY_VOID(backfillLabelCounts(txn, dbi(Table::kEdgeLabels), mayWrite));

  {
    // The names of every registered index (rows beginning FF are markers).
    auto cursor = Cursor::open(txn, dbi(Table::kIndexedProperties), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    for (auto row = cursor->first();; row = cursor->next()) {
      if (!row) return fail(row.error());
      if (!*row) break;
      const std::string_view key = (*row)->key;
      // The name follows three leading bytes, so a key of three bytes or fewer has none. The cast
      // is needed because char may be signed, in which case FF would compare as -1.
      if (key.size() > 3 && static_cast<std::uint8_t>(key[0]) != 0xFF) {
        addIndexedKey(key.substr(3));
      }
    }
  }
  if (firstOpen) {
    auto manifest = checkManifest(env(), txn, dbi(Table::kMain), mayWrite);
    if (!manifest) return fail(manifest.error());
  }
  auto exclusive = readAccessPolicy(txn, dbi(Table::kMain));
  if (!exclusive) return fail(exclusive.error());
  writeExclusive_ = *exclusive;
  auto form = checkValueForm(txn, dbi(Table::kMain));
  if (!form) return fail(form.error());
  // getVertexProperty decodes stored values by this form, so it must be set before property reads
  // begin.
  valueForm_ = *form;
  return upgradeIndexFormat(txn);
}

Result<std::unique_ptr<LayoutAStore>> LayoutAStore::open(const OpenOptions& options) {
  std::unique_ptr<LayoutAStore> store(new LayoutAStore());
  store->folder_ = options.folder;
  store->mapSize_ = options.mapSize == 0 ? kDefaultMapSize : options.mapSize;
  store->noLock_ = options.noLock;
  store->readOnly_ = options.readOnly;
  store->pageSize_ = options.pageSize;

  const std::string dataFile = store->folder_ + "/data.mdb";
  struct stat info;
  if (::stat(dataFile.c_str(), &info) == 0) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // With the map size left at 0 the limit is 1 GiB: a 2 GiB file is refused, and one of exactly
    // 1 GiB passes.
    if (size > store->mapSize_) {
      log::error(log_scope::kLmdb, "data.mdb is ", size, " bytes but map_size is ", store->mapSize_,
                 "; refusing start to avoid MDB_MAP_FULL");
      return fail(Error::MapSizeTooSmall);
    }
  } else if (errno == ENOENT || errno == ENOTDIR) {
    // LMDB here has no page-size setter: a valid size is only checked, and the
    // system's page size applies (the manifest records the real one).
    if (options.pageSize) KORVANE_TRY_VOID(checkPageSize(*options.pageSize));
  } else {
    // Any other failure, such as EACCES, does not show that the file is absent, so the folder is
    // not taken for a new database.
    return fail(errorFromFileErrno(errno));
  }
  KORVANE_TRY_VOID(createFolder(store->folder_));

  KORVANE_TRY_VOID(store->openEnvironment(/*logOpenFailure=*/true, options.claim));
  if (store->readOnly_) {
    KORVANE_TRY_VOID(store->environment_.openTablesForReading(
        [&](MDB_txn* txn) { return store->prepareTables(txn, /*firstOpen=*/true); }));
    return store;
  }
  // Declared after `store`, so on an early return it is destroyed first, while the environment
  // object still exists.
  EnvTxn txn(store->environment_);
  KORVANE_TRY_VOID(txn.begin(/*readOnly=*/false));
  KORVANE_TRY_VOID(store->prepareTables(txn.get(), /*firstOpen=*/true));
  if (int rc = txn.commitCode(); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed));
  }
  return store;
}

Result<void> LayoutAStore::reloadEnv() {
  // The caller ends every transaction and iterator first; one still open would be
  // left pointing at a closed environment.
  if (environment_.openTransactions() != 0) return fail(Error::TransactionsStillOpen);
  // The folder stays this store's while its environment is closed and opened again.
  std::shared_ptr<FolderClaim> claim = environment_.claim();
  environment_.close();
  {
    // prepareTables only adds names, so old ones would survive the reload if they were not cleared
    // here.
    std::unique_lock lock(indexedLock_);
    indexed_.clear();
  }
  KORVANE_TRY_VOID(openEnvironment(/*logOpenFailure=*/false, std::move(claim)));
  // Failures after the environment is open again go through here, so a reload that fails at that
  // stage leaves it closed with no index names kept.
  auto closeOn = [&](Error error) -> Result<void> {
    environment_.close();
    std::unique_lock lock(indexedLock_);
    indexed_.clear();
    return fail(error);
  };
  if (readOnly_) {
    auto prepared = environment_.openTablesForReading(
        [&](MDB_txn* txn) { return prepareTables(txn, /*firstOpen=*/false); });
    if (!prepared) return closeOn(prepared.error());
  } else {
    EnvTxn txn(environment_);
    if (auto begun = txn.begin(/*readOnly=*/false); !begun) return closeOn(begun.error());
    if (auto prepared = prepareTables(txn.get(), /*firstOpen=*/false); !prepared) {
      // The transaction must end before closeOn closes the environment under it. A failed commit
      // needs no abort, since LMDB frees the transaction either way.
      txn.abort();
      return closeOn(prepared.error());
    }
    if (int rc = txn.commitCode(); rc != MDB_SUCCESS) {
      return closeOn(lmdbError(rc, Error::LmdbTxnCommitFailed));
    }
  }
  log::info(log_scope::kLmdb, "LMDB env reloaded from ", folder_);
  return {};
}

}  // namespace korvane::storage::layout_a
