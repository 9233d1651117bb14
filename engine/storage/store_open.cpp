/*
 * Returns the cached store of a folder, or opens one in the layout that its data file turns out to
 * hold. An open goes in a fixed order: map size check, folder claim, data file check, lock file
 * preparation, layout probe, and last the open function for that layout. The probe works in a
 * read-only LMDB environment of its own, which is closed again before the store's environment is
 * opened. The claim passes into the open options, so probe and store work under the same one. A
 * failed step returns its error before anything enters the cache.
 */
#include "engine/storage/store_open.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "base/clock.h"
#include "base/dassert.h"
#include "base/log.h"
#include "base/posix.h"
#include "engine/storage/database_files.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/lmdb_val.h"

namespace korvane::storage {

namespace {

// The probe's environment and transaction, closed on every return.
struct Probe {
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  ~Probe() {
    // LMDB requires a transaction to end before its environment closes, so these two steps must
    // keep this order.
    if (txn) mdb_txn_abort(txn);
    if (env) mdb_env_close(env);
  }
};

// A read of `key`: the value, none when absent, or LmdbGetFailed for any other
// failure (a failing disk is not a missing mark).
Result<std::optional<std::string_view>> probeGet(MDB_txn* txn, MDB_dbi dbi, std::string_view key) {
  MDB_val k = valOf(key);
  MDB_val v;
  int rc = mdb_get(txn, dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>();
  if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbGetFailed));
  // The view points into LMDB's map and is valid only while `txn` stays open; compare or copy it
  // before the probe ends.
  return std::optional<std::string_view>(viewOf(v));
}

// Opens an existing named table: none when there is no such table.
Result<std::optional<MDB_dbi>> probeTable(MDB_txn* txn, const char* name) {
  MDB_dbi dbi;
  int rc = mdb_dbi_open(txn, name, 0, &dbi);
  // MDB_INCOMPATIBLE means the name exists as an ordinary row and not as a table, which for the
  // probe is the same as having no such table.
  if (rc == MDB_NOTFOUND || rc == MDB_INCOMPATIBLE) return std::optional<MDB_dbi>();
  if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbDbiOpenFailed));
  return std::optional<MDB_dbi>(dbi);
}

}  // namespace

Result<void> checkMapSize(std::uint64_t mapSize) {
  if (mapSize == 0 || mapSize >= kMinimumMapSize) return {};
  log::error("lmdb", "map size ", mapSize, " bytes is below the minimum of ", kMinimumMapSize,
             " bytes (1 MiB); give a larger map size, or 0 for the default");
  return fail(Error::MapSizeTooSmall);
}

Result<void> checkPageSize(std::int32_t pageSize) {
  // A power of two has a single bit set, so 4096 & 4095 is 0 while 6000 & 5999 is not. The test
  // for a positive size comes first, which keeps 0 from passing and the smallest integer from
  // overflowing in the subtraction.
  bool powerOfTwo = pageSize > 0 && (pageSize & (pageSize - 1)) == 0;
  if (powerOfTwo && pageSize >= 256 && pageSize <= 65536) return {};
  log::error("lmdb", "invalid LMDB page size ", pageSize, ": ", lmdbText(EINVAL));
  return fail(Error::InvalidPageSize);
}

Result<StorageLayout> detectLayout(std::string_view folder) {
  auto layout = probeLayout(folder);
  if (!layout) return fail(layout.error());
  if (!*layout) return fail(Error::StorageFormatUnknown);
  return **layout;
}

Result<std::optional<StorageLayout>> probeLayout(std::string_view folder) {
  auto claim = FolderClaim::take(folder);
  if (!claim) return fail(claim.error());
  // The probe reads the file through LMDB's map: a file cut short would crash it.
  KORVANE_TRY_VOID(checkDataFile(folder, *claim));
  return probeCheckedLayout(folder, *claim);
}

Result<std::optional<StorageLayout>> probeCheckedLayout(std::string_view folder,
                                                        const FolderClaim& claim) {
  // LMDB's open and close of the probe take and drop the lock on "lock.mdb".
  KORVANE_DASSERT(claim.held());
  Probe probe;
  if (mdb_env_create(&probe.env) != MDB_SUCCESS) {
    // Leaves nothing for the destructor to close when the environment was not created.
    probe.env = nullptr;
    return fail(Error::LmdbEnvCreateFailed);
  }
  // LMDB opens named tables only when this limit is set before mdb_env_open; the probe needs at
  // most three: `b_catalog`, `catalog` and `edge_labels`.
  if (int rc = mdb_env_set_maxdbs(probe.env, 16); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMaxdbsFailed));
  }
  std::string path(folder);
  if (int rc = mdb_env_open(probe.env, path.c_str(), MDB_RDONLY | MDB_NOTLS, kPrivateFileMode);
      rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvOpenFailed));
  }
  if (int rc = mdb_txn_begin(probe.env, nullptr, MDB_RDONLY, &probe.txn); rc != MDB_SUCCESS) {
    probe.txn = nullptr;
    return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
  }
  MDB_dbi unnamed;
  if (mdb_dbi_open(probe.txn, nullptr, 0, &unnamed) != MDB_SUCCESS) {
    return fail(Error::StorageFormatUnknown);
  }
  // Named tables are rows of the unnamed one: without a row there is no data at all.
  MDB_stat stat;
  if (int rc = mdb_stat(probe.txn, unnamed, &stat); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbGetFailed));
  }
  if (stat.ms_entries == 0) return std::optional<StorageLayout>();

  auto mark = probeGet(probe.txn, unnamed, layout_b::kStorageFormatKey);
  if (!mark) return fail(mark.error());
  // Once the mark exists it settles the question: a different value is refused here and does not
  // fall through to the Layout A test below.
  if (*mark) {
    if (**mark == layout_b::kStorageFormat) return std::optional(StorageLayout::kLayoutB);
    return fail(Error::StorageFormatUnknown);
  }

  // A Layout B database whose unnamed mark was lost still carries the catalog marks.
  for (const char* table : {"b_catalog", "catalog"}) {
    auto dbi = probeTable(probe.txn, table);
    if (!dbi) return fail(dbi.error());
    if (!*dbi) continue;
    for (std::string_view key : {layout_b::kCatalogFormatKey, layout_b::kStorageFormatKey}) {
      auto value = probeGet(probe.txn, **dbi, key);
      if (!value) return fail(value.error());
      // Unlike the mark in the unnamed table, a different value here is passed over, and the
      // search goes on with the next key and then the next table.
      if (*value && **value == layout_b::kStorageFormat) {
        return std::optional(StorageLayout::kLayoutB);
      }
    }
  }

  // Layout A is recognised by its `edge_labels` table, since there is no storage mark for it. A
  // missing edge key format counts as "id"; another value means edge keys this code cannot read,
  // so the file is refused.
  auto edgeLabels = probeTable(probe.txn, "edge_labels");
  if (!edgeLabels) return fail(edgeLabels.error());
  if (!*edgeLabels) return fail(Error::StorageFormatUnknown);
  auto edgeKeyFormat = probeGet(probe.txn, **edgeLabels, "_meta:edge_key_format");
  if (!edgeKeyFormat) return fail(edgeKeyFormat.error());
  if (!*edgeKeyFormat || **edgeKeyFormat == "id") return std::optional(StorageLayout::kLayoutA);
  return fail(Error::StorageFormatUnknown);
}

Result<std::unique_ptr<StorageBackend>> openLayoutB(const OpenOptions& options) {
  auto store = layout_b::LayoutBStore::open(options);
  if (!store) return fail(store.error());
  return std::unique_ptr<StorageBackend>(std::move(*store));
}

Result<std::unique_ptr<StorageBackend>> openLayoutA(const OpenOptions& options) {
  auto store = layout_a::LayoutAStore::open(options);
  if (!store) return fail(store.error());
  return std::unique_ptr<StorageBackend>(std::move(*store));
}

Result<std::shared_ptr<StorageBackend>> openStore(Registry& registry, std::string_view folder,
                                                  std::optional<std::uint64_t> mapSize) {
  // A store that is already open is returned as it is, so `mapSize` has no effect on it.
  if (auto it = registry.stores_.find(folder); it != registry.stores_.end()) {
    return it->second.backend;
  }

  OpenOptions options;
  options.folder = std::string(folder);
  // An explicit 0 is kept and selects the layout's own default; only an absent value takes the
  // Registry's. With a Registry default of 2 GiB, no value gives 2 GiB and 0 stays 0.
  options.mapSize = mapSize.value_or(registry.defaultMapSize);
  options.noLock = registry.noLock;
  options.readOnly = registry.readOnly;
  options.pageSize = registry.pageSize;

  // LMDB crashes rather than fails on a data file cut short or a lock file the disk
  // cannot back: both are checked before any LMDB call, the probe's included.
  KORVANE_TRY_VOID(checkMapSize(options.mapSize));
  if (!options.readOnly) KORVANE_TRY_VOID(createFolder(folder));
  // Held from the first look at the folder's files until the store closes.
  auto claim = FolderClaim::take(folder);
  if (!claim) return fail(claim.error());
  try {
    // Shared ownership lets copies of the options refer to the same claim without taking the
    // folder twice. Running out of memory becomes an error result, and the claim is then released
    // on return.
    options.claim = std::make_shared<FolderClaim>(std::move(*claim));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  KORVANE_TRY_VOID(checkDataFile(folder, *options.claim, /*useLockFile=*/!options.noLock));
  if (!options.noLock) {
    KORVANE_TRY_VOID(prepareLockFile(folder, kLmdbDefaultReaderSlots, *options.claim));
  }

  // Applies only if the folder has no data yet; a layout detected below replaces it, so changing
  // the Registry's choice does not affect existing databases.
  StorageLayout layout = registry.newDatabaseLayout;
  std::string dataFile = options.folder + "/data.mdb";
  // This open only tells a present file from a missing one; the descriptor is closed again before
  // LMDB opens the file for the probe.
  int fd = ::open(dataFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    auto detected = probeCheckedLayout(folder, *options.claim);
    if (!detected) return fail(detected.error());
    if (*detected) {
      layout = **detected;
    } else if (options.readOnly) {
      log::error("registry", "database folder ", folder,
                 " holds an empty data file, which a read-only open cannot create");
      return fail(Error::StorageFormatUnknown);
    } else {
      // The creation of this database stopped before its first commit.
      log::warn("registry", "database folder ", folder, " holds an empty data file; creating it");
    }
  } else if (errno != ENOENT) {
    // Only ENOENT means that there is no database. Another failure, such as denied permission,
    // must not lead to creating a database where one may exist.
    return fail(fileError(errno, "open", dataFile));
  } else if (options.readOnly) {
    return fail(Error::DatabaseNotFound);
  }

  // A null function in the Registry means that it does not offer that layout, and the open is
  // refused with an error particular to the layout.
  OpenFunction open = nullptr;
  if (layout == StorageLayout::kLayoutA) {
    open = registry.openLayoutA;
    if (!open) return fail(Error::LayoutANotSupported);
  } else {
    open = registry.openLayoutB;
    if (!open) return fail(Error::StorageFormatUnsupported);
  }

  auto opened = open(options);
  if (!opened) return fail(opened.error());
  std::shared_ptr<StorageBackend> backend(std::move(*opened));
  // The open function comes from the Registry, so its result is checked against the layout asked
  // for. A mismatched store is closed and never cached.
  if (backend->graph().layout() != layout) {
    backend->close();
    return fail(Error::StorageFormatMismatch);
  }
  try {
    // The map gets a copy of the pointer, so `backend` is still valid in the handler and can be
    // closed if the insertion runs out of memory. The time of use is set before the store is
    // returned.
    auto entry = registry.stores_.try_emplace(options.folder, backend);
    entry.first->second.lastUse->store(monotonicNanos(), std::memory_order_relaxed);
  } catch (const std::bad_alloc&) {
    backend->close();
    return fail(Error::OutOfMemory);
  }
  return backend;
}

}  // namespace korvane::storage
