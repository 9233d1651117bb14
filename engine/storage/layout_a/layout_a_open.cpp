// Opening a Layout A database folder, and reopening its environment in place.

#include <sys/stat.h>

#include <cerrno>

#include "base/log.h"
#include "base/posix.h"
#include "engine/storage/layout_a/layout_a_checks.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/store_open.h"

namespace korvane::storage::layout_a {

namespace {

constexpr std::string_view kScope = "lmdb";
constexpr std::uint64_t kDefaultMapSize = 1ull << 30;
// Database files are readable by their owner only.
constexpr mdb_mode_t kFileMode = 0600;

}  // namespace

Result<MDB_env*> LayoutAStore::openEnvironment(bool logOpenFailure) {
  MDB_env* env = nullptr;
  if (int rc = mdb_env_create(&env); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvCreateFailed));
  }
  auto failWith = [&](int rc, Error error) -> Result<MDB_env*> {
    mdb_env_close(env);
    return fail(lmdbError(rc, error));
  };
  if (int rc = mdb_env_set_mapsize(env, mapSize_); rc != MDB_SUCCESS) {
    return failWith(rc, Error::LmdbEnvSetMapSizeFailed);
  }
  if (int rc = mdb_env_set_maxdbs(env, kMaxTables); rc != MDB_SUCCESS) {
    return failWith(rc, Error::LmdbEnvSetMaxdbsFailed);
  }
  if (int rc = mdb_env_set_maxreaders(env, kMaxReaders); rc != MDB_SUCCESS) {
    return failWith(rc, Error::LmdbEnvSetMaxReadersFailed);
  }
  const unsigned flags = MDB_NOTLS | (noLock_ ? MDB_NOLOCK : 0);
  if (int rc = mdb_env_open(env, folder_.c_str(), flags, kFileMode); rc != MDB_SUCCESS) {
    if (logOpenFailure) {
      log::error(kScope, "mdb_env_open failed: rc=", rc, " (", lmdbText(rc), ") path=", folder_);
    }
    return failWith(rc, Error::LmdbEnvOpenFailed);
  }
  // Map a data file larger than the configured size whole.
  if (int rc = mdb_env_set_mapsize(env, 0); rc != MDB_SUCCESS) {
    return failWith(rc, Error::LmdbEnvSetMapSizeFailed);
  }
  return env;
}

Result<void> LayoutAStore::prepareTables(MDB_txn* txn, bool firstOpen) {
  if (int rc = mdb_dbi_open(txn, nullptr, 0, &dbis_[0]); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
  }
  if (firstOpen) {
    auto layoutB = get(txn, Table::kMain, kLayoutBFormatKey);
    if (!layoutB) return fail(layoutB.error());
    if (*layoutB) return fail(Error::StorageFormatUnsupported);
  }
  for (std::size_t i = 1; i < kTableCount; ++i) {
    const std::string name(kTableNames[i]);
    if (int rc = mdb_dbi_open(txn, name.c_str(), MDB_CREATE, &dbis_[i]); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
    }
  }
  KORVANE_TRY_VOID(checkLabelFormat(txn, dbi(Table::kVertexLabels)));
  KORVANE_TRY_VOID(checkLabelFormat(txn, dbi(Table::kEdgeLabels)));
  KORVANE_TRY_VOID(checkEdgeKeyFormat(txn, dbi(Table::kEdgeLabels)));
  KORVANE_TRY_VOID(backfillLabelCounts(txn, dbi(Table::kVertexLabels)));
  KORVANE_TRY_VOID(backfillLabelCounts(txn, dbi(Table::kEdgeLabels)));

  {
    // The names of every registered index (rows beginning FF are markers).
    auto cursor = Cursor::open(txn, dbi(Table::kIndexedProperties), Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    for (auto row = cursor->first();; row = cursor->next()) {
      if (!row) return fail(row.error());
      if (!*row) break;
      const std::string_view key = (*row)->key;
      if (key.size() > 3 && static_cast<std::uint8_t>(key[0]) != 0xFF) {
        addIndexedKey(key.substr(3));
      }
    }
  }
  if (firstOpen) {
    auto manifest = checkManifest(env_, txn, dbi(Table::kMain));
    if (!manifest) return fail(manifest.error());
  }
  auto exclusive = readAccessPolicy(txn, dbi(Table::kMain));
  if (!exclusive) return fail(exclusive.error());
  writeExclusive_ = *exclusive;
  auto form = checkValueForm(txn, dbi(Table::kMain));
  if (!form) return fail(form.error());
  valueForm_ = *form;
  return upgradeIndexFormat(txn);
}

Result<std::unique_ptr<LayoutAStore>> LayoutAStore::open(const OpenOptions& options) {
  std::unique_ptr<LayoutAStore> store(new LayoutAStore());
  store->folder_ = options.folder;
  store->mapSize_ = options.mapSize == 0 ? kDefaultMapSize : options.mapSize;
  store->noLock_ = options.noLock;
  store->pageSize_ = options.pageSize;

  const std::string dataFile = store->folder_ + "/data.mdb";
  struct stat info;
  if (::stat(dataFile.c_str(), &info) == 0) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > store->mapSize_) {
      log::error(kScope, "data.mdb is ", size, " bytes but map_size is ", store->mapSize_,
                 "; refusing start to avoid MDB_MAP_FULL");
      return fail(Error::MapSizeTooSmall);
    }
  } else if (errno == ENOENT || errno == ENOTDIR) {
    // LMDB here has no page-size setter: a valid size is only checked, and the
    // system's page size applies (the manifest records the real one).
    if (options.pageSize) KORVANE_TRY_VOID(checkPageSize(*options.pageSize));
  } else {
    return fail(errorFromFileErrno(errno));
  }
  KORVANE_TRY_VOID(createFolder(store->folder_));

  auto env = store->openEnvironment(/*logOpenFailure=*/true);
  if (!env) return fail(env.error());
  // From here on the store owns the environment and closes it on every failure.
  store->env_ = *env;
  store->opening_ = nextStoreOpening();
  StoreTxn txn(*store);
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
  if (openTxns_.load() != 0) return fail(Error::TransactionsStillOpen);
  if (env_) {
    mdb_env_close(env_);
    env_ = nullptr;
  }
  {
    std::unique_lock lock(indexedLock_);
    indexed_.clear();
  }
  auto env = openEnvironment(/*logOpenFailure=*/false);
  if (!env) return fail(env.error());
  env_ = *env;
  // The file may have been replaced: marks of the old environment must not match.
  opening_ = nextStoreOpening();
  auto closeOn = [&](Error error) -> Result<void> {
    mdb_env_close(env_);
    env_ = nullptr;
    std::unique_lock lock(indexedLock_);
    indexed_.clear();
    return fail(error);
  };
  {
    StoreTxn txn(*this);
    if (auto begun = txn.begin(/*readOnly=*/false); !begun) return closeOn(begun.error());
    if (auto prepared = prepareTables(txn.get(), /*firstOpen=*/false); !prepared) {
      txn.abort();
      return closeOn(prepared.error());
    }
    if (int rc = txn.commitCode(); rc != MDB_SUCCESS) {
      return closeOn(lmdbError(rc, Error::LmdbTxnCommitFailed));
    }
  }
  log::info(kScope, "LMDB env reloaded from ", folder_);
  return {};
}

}  // namespace korvane::storage::layout_a
