/*
 * Keeps the id pairs of a load in an LMDB environment and enlarges it when LMDB reports it full.
 * put() and lookup() start a write transaction through begin() when none is open and share it
 * until commit(). Growing has to abort that transaction, so put() also queues its entry in
 * pending_; grow() replays the queue into the larger map, and commit() empties it once LMDB has
 * taken the data.
 */
#include "import/scratch_id_map.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <new>

#include "base/byte_order.h"
#include "engine/storage/lmdb_error.h"

namespace korvane::import {

namespace {

// Label id in bytes 0-1, external id in bytes 2-9, both big-endian: label 1 with id 258 gives 00
// 01 00 00 00 00 00 00 01 02. LMDB compares keys byte by byte, so entries sort by label, then by
// number.
std::array<char, 10> scratchKey(std::uint16_t labelId, std::uint64_t externalId) {
  std::array<char, 10> key;
  storeBe<std::uint16_t>(key.data(), labelId);
  storeBe<std::uint64_t>(key.data() + 2, externalId);
  return key;
}

}  // namespace

Result<std::unique_ptr<ScratchIdMap>> ScratchIdMap::open(std::string_view parentFolder,
                                                         std::uint64_t initialMapSize) {
  std::unique_ptr<ScratchIdMap> map(new ScratchIdMap());
  auto folder = storage::ScratchFolder::make(parentFolder, kFolderPrefix);
  if (!folder) return fail(folder.error());
  map->folder_ = std::move(*folder);
  // LMDB's own two files are this load's: they go with the folder.
  map->folder_.adopt("data.mdb");
  // Adopted before LMDB creates them, so a failure further down still removes whatever was
  // written.
  map->folder_.adopt("lock.mdb");
  map->mapSize_ = initialMapSize;

  if (int rc = mdb_env_create(&map->env_); rc != MDB_SUCCESS) {
    map->env_ = nullptr;
    return fail(storage::lmdbError(rc, Error::LmdbEnvCreateFailed));
  }
  if (int rc = mdb_env_set_mapsize(map->env_, map->mapSize_); rc != MDB_SUCCESS) {
    return fail(storage::lmdbError(rc, Error::LmdbEnvSetMapSizeFailed));
  }
  if (int rc = mdb_env_set_maxdbs(map->env_, 4); rc != MDB_SUCCESS) {
    return fail(storage::lmdbError(rc, Error::LmdbEnvSetMaxdbsFailed));
  }
  if (int rc = mdb_env_set_maxreaders(map->env_, 16); rc != MDB_SUCCESS) {
    return fail(storage::lmdbError(rc, Error::LmdbEnvSetMaxReadersFailed));
  }
  // None of these modes waits for the disk, so a crash may leave the file unusable. That is
  // acceptable because open() starts in a new folder each time and never reads an earlier map.
  const unsigned flags = MDB_NOTLS | MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP | MDB_MAPASYNC;
  if (int rc = mdb_env_open(map->env_, map->path().c_str(), flags, 0600); rc != MDB_SUCCESS) {
    return fail(storage::lmdbError(rc, Error::LmdbEnvOpenFailed));
  }
  // The handle is opened in a transaction that is committed at once; dbi_ then stays valid when
  // grow() aborts later transactions.
  KORVANE_TRY_VOID(map->begin());
  if (int rc = mdb_dbi_open(map->txn_, "scratch_ids", MDB_CREATE, &map->dbi_); rc != MDB_SUCCESS) {
    return fail(storage::lmdbError(rc, Error::LmdbDbiOpenFailed));
  }
  KORVANE_TRY_VOID(map->commit());
  return map;
}

bool ScratchIdMap::removeAbandoned(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if ((name != "data.mdb" && name != "lock.mdb") || !it->is_regular_file(ec)) return false;
  }
  if (ec) return false;
  const std::string lockFile = folder + "/lock.mdb";
  const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // A process that has the map open holds LMDB's shared lock on the first byte.
    struct flock probe{};
    // Asks about a write lock because a read lock would not conflict with the shared lock being
    // looked for. F_GETLK takes no lock itself; it sets l_type to F_UNLCK when nothing stands in
    // the way.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    const bool looked = ::fcntl(fd, F_GETLK, &probe) == 0;
    ::close(fd);
    if (!looked || probe.l_type != F_UNLCK) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  for (const char* file : {"data.mdb", "lock.mdb"}) {
    // A file that is already gone is fine, so a folder left half removed can be finished here.
    if (::unlink((folder + "/" + file).c_str()) != 0 && errno != ENOENT) return false;
  }
  return ::rmdir(folder.c_str()) == 0;
}

ScratchIdMap::~ScratchIdMap() {
  if (txn_) mdb_txn_abort(txn_);
  if (env_) mdb_env_close(env_);
  // folder_ removes LMDB's files and the folder.
}

Result<void> ScratchIdMap::begin() {
  // A non-null txn_ means a transaction is open, which makes repeated calls harmless.
  if (txn_) return {};
  if (int rc = mdb_txn_begin(env_, nullptr, 0, &txn_); rc != MDB_SUCCESS) {
    txn_ = nullptr;
    return fail(storage::lmdbError(rc, Error::LmdbTxnBeginFailed));
  }
  return {};
}

Result<void> ScratchIdMap::grow() {
  // LMDB allows a new map size only while this process has no transaction open on the environment.
  if (txn_) mdb_txn_abort(txn_);
  txn_ = nullptr;
  // Keeps the doubling within 64 bits: 2^62 may still become 2^63, but 2^63 is refused. This also
  // ends the recursion below.
  if (mapSize_ > (std::uint64_t{1} << 62)) return fail(Error::LmdbPutFailed);
  const std::uint64_t larger = mapSize_ * 2;
  if (int rc = mdb_env_set_mapsize(env_, larger); rc != MDB_SUCCESS) {
    return fail(storage::lmdbError(rc, Error::LmdbEnvSetMapSizeFailed));
  }
  mapSize_ = larger;
  KORVANE_TRY_VOID(begin());
  // Replayed in the order of the puts, so the last one for a repeated key wins again.
  for (auto& [key, vertexId] : pending_) {
    char value[8];
    storeBe<std::uint64_t>(value, vertexId);
    MDB_val k{key.size(), key.data()};
    MDB_val v{sizeof value, value};
    int rc = mdb_put(txn_, dbi_, &k, &v, 0);
    if (rc == MDB_MAP_FULL) return grow();
    if (rc != MDB_SUCCESS) return fail(storage::lmdbError(rc, Error::LmdbPutFailed));
  }
  return {};
}

Result<void> ScratchIdMap::put(std::uint16_t labelId, std::uint64_t externalId,
                               std::uint64_t vertexId) {
  KORVANE_TRY_VOID(begin());
  auto key = scratchKey(labelId, externalId);
  try {
    // Queued before the write, since grow() finishes a put that found the map full by replaying
    // this list.
    pending_.emplace_back(key, vertexId);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  char value[8];
  storeBe<std::uint64_t>(value, vertexId);
  MDB_val k{key.size(), key.data()};
  MDB_val v{sizeof value, value};
  int rc = mdb_put(txn_, dbi_, &k, &v, 0);
  if (rc == MDB_MAP_FULL) return grow();  // the pending puts, this one included, go in again
  if (rc != MDB_SUCCESS) return fail(storage::lmdbError(rc, Error::LmdbPutFailed));
  return {};
}

Result<std::optional<std::uint64_t>> ScratchIdMap::lookup(std::uint16_t labelId,
                                                          std::uint64_t externalId) {
  KORVANE_TRY_VOID(begin());
  auto key = scratchKey(labelId, externalId);
  MDB_val k{key.size(), key.data()};
  MDB_val v{0, nullptr};
  int rc = mdb_get(txn_, dbi_, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::uint64_t>();
  if (rc != MDB_SUCCESS) return fail(storage::lmdbError(rc, Error::LmdbGetFailed));
  // Checked before loading, which reads eight bytes.
  if (v.mv_size != 8) return fail(Error::InvalidScratchValueLength);
  return std::optional<std::uint64_t>(loadBe64(v.mv_data));
}

Result<void> ScratchIdMap::commit() {
  if (!txn_) return {};
  for (;;) {
    MDB_txn* txn = txn_;
    // mdb_txn_commit frees the transaction even when it fails, so the pointer is dropped first;
    // otherwise grow() or the destructor would abort a freed one.
    txn_ = nullptr;
    int rc = mdb_txn_commit(txn);
    if (rc == MDB_SUCCESS) break;
    if (rc != MDB_MAP_FULL) return fail(storage::lmdbError(rc, Error::LmdbTxnCommitFailed));
    // grow() leaves a new transaction holding the replayed puts, which the next round commits.
    KORVANE_TRY_VOID(grow());
  }
  pending_.clear();
  return {};
}

}  // namespace korvane::import
