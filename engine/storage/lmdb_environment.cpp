#include "engine/storage/lmdb_environment.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "base/byte_order.h"
#include "base/dassert.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/database_files.h"
#include "engine/storage/lmdb_error.h"
#include "engine/storage/lmdb_val.h"
#include "engine/storage/storage_types.h"
#include "engine/storage/wal.h"
#include "engine/storage/wal_applied_mark.h"
#include "engine/storage/wal_format.h"

namespace korvane::storage {

namespace {

bool missing(const std::string& path) {
  return ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
}

// Reset reads kept per environment: enough for every query thread a busy server runs,
// and never more than half the reader slots, so that the other half stays free for
// other processes on the same file.
std::size_t pooledReadCapacity(unsigned maxReaders) {
  constexpr std::size_t kMostPooledReads = 64;
  return std::min<std::size_t>(kMostPooledReads, maxReaders / 2);
}

}  // namespace

// ---- opening and closing ----

Result<void> LmdbEnvironment::open(const EnvironmentSettings& settings) {
  close();
  std::shared_ptr<FolderClaim> claim = settings.claim;
  if (!claim || !claim->held()) {
    auto taken = FolderClaim::take(settings.folder);
    if (!taken) return fail(taken.error());
    try {
      claim = std::make_shared<FolderClaim>(std::move(*taken));
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }
  const std::string dataFile = settings.folder + "/data.mdb";
  const std::string lockFile = settings.folder + "/lock.mdb";
  MDB_env* created = nullptr;
  if (int rc = mdb_env_create(&created); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvCreateFailed));
  }
  // Closed on every way out until it is kept, a failed allocation included.
  struct Closer {
    void operator()(MDB_env* env) const { mdb_env_close(env); }
  };
  std::unique_ptr<MDB_env, Closer> env(created);
  if (int rc = mdb_env_set_mapsize(env.get(), settings.mapSize); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMapSizeFailed));
  }
  if (int rc = mdb_env_set_maxdbs(env.get(), settings.maxTables); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMaxdbsFailed));
  }
  if (int rc = mdb_env_set_maxreaders(env.get(), settings.maxReaders); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMaxReadersFailed));
  }
  const bool newData = !settings.readOnly && missing(dataFile);
  const bool newLock = !settings.noLock && missing(lockFile);
  const unsigned flags =
      MDB_NOTLS | (settings.noLock ? MDB_NOLOCK : 0) | (settings.readOnly ? MDB_RDONLY : 0);
  if (int rc = mdb_env_open(env.get(), settings.folder.c_str(), flags, kPrivateFileMode);
      rc != MDB_SUCCESS) {
    if (settings.logOpenFailure) {
      log::error(log_scope::kLmdb, "mdb_env_open failed: rc=", rc, " (", lmdbText(rc),
                 ") path=", settings.folder);
    }
    return fail(lmdbError(rc, Error::LmdbEnvOpenFailed));
  }
  if (newData) KORVANE_TRY_VOID(makeFilePrivate(dataFile));
  if (newLock) KORVANE_TRY_VOID(makeFilePrivate(lockFile));
  if (settings.mapWholeFile) {
    if (int rc = mdb_env_set_mapsize(env.get(), 0); rc != MDB_SUCCESS) {
      return fail(lmdbError(rc, Error::LmdbEnvSetMapSizeFailed));
    }
  }
  unsigned maxReaders = 0;
  (void)mdb_env_get_maxreaders(env.get(), &maxReaders);
  readPool_.attach(settings.pooledReads.value_or(pooledReadCapacity(maxReaders)));
  env_ = env.release();
  opening_ = nextStoreOpening();
  mapSize_ = settings.mapSize;
  metaSyncDeferred_ = false;
  readOnly_ = settings.readOnly;
  folder_ = settings.folder;
  claim_ = std::move(claim);
  fullDiskLogged_.store(false, std::memory_order_relaxed);
  return {};
}

void LmdbEnvironment::close() {
  if (env_ == nullptr) return;
  readPool_.drain();
  mdb_env_close(env_);
  env_ = nullptr;
  metaSyncDeferred_ = false;
  claim_.reset();
}

// ---- transactions ----

int LmdbEnvironment::beginOnce(unsigned flags, MDB_txn** txn) {
  int rc = txnBegin_(env_, nullptr, flags, txn);
  if (rc == MDB_BAD_RSLOT) {
    // A slot left behind by a process that died: clear dead slots and try once more.
    int reaped = 0;
    (void)mdb_reader_check(env_, &reaped);
    log::warn(log_scope::kLmdb, "mdb_txn_begin MDB_BAD_RSLOT -- ran reader_check (reaped ", reaped,
              "), retrying once");
    rc = txnBegin_(env_, nullptr, flags, txn);
  }
  return rc;
}

Result<MDB_txn*> LmdbEnvironment::begin(unsigned flags) {
  if (env_ == nullptr) return fail(Error::EnvClosed);
  const bool read = (flags & MDB_RDONLY) != 0;
  if (!read && readOnly_) {
    log::error(log_scope::kLmdb, "a write transaction on a database opened read-only");
    return fail(Error::StoreReadOnly);
  }
  if (read) {
    if (MDB_txn* txn = readPool_.take(); txn != nullptr) {
      openTxns_.fetch_add(1);
      return txn;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kReaderSlotWait;
  bool checked = false;
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    MDB_txn* txn = nullptr;
    int rc = beginOnce(flags, &txn);
    if (rc == MDB_SUCCESS && read) {
      rc = settleReadSnapshot(txn);
      if (rc != MDB_SUCCESS) mdb_txn_abort(txn);
    }
    if (rc == MDB_SUCCESS) {
      openTxns_.fetch_add(1);
      if (!read) writeTxn_.store(txn, std::memory_order_relaxed);
      return txn;
    }
    const bool waitForSlot =
        rc == MDB_READERS_FULL && read && std::chrono::steady_clock::now() < deadline;
    if (!waitForSlot) {
      log::error(log_scope::kLmdb, "mdb_txn_begin failed: rc=", rc, " (", lmdbText(rc),
                 ") flags=", flags);
      return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
    }
    // The slots this process keeps idle go first, again on every try: a read that
    // ends meanwhile may have put its slot back into the pool.
    readPool_.drain();
    if (!checked) {
      int dead = 0;
      (void)mdb_reader_check(env_, &dead);
      checked = true;
      continue;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

Result<void> LmdbEnvironment::openTablesForReading(
    const std::function<Result<void>(MDB_txn*)>& open) {
  if (env_ == nullptr) return fail(Error::EnvClosed);
  MDB_txn* txn = nullptr;
  if (int rc = beginOnce(MDB_RDONLY, &txn); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
  }
  auto opened = open(txn);
  if (!opened) {
    mdb_txn_abort(txn);
    return opened;
  }
  if (int rc = mdb_txn_commit(txn); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed));
  }
  return {};
}

void LmdbEnvironment::endRead(MDB_txn* txn) {
  if (!readPool_.give(txn)) mdb_txn_abort(txn);
  ended();
}

int LmdbEnvironment::commitCode(MDB_txn* txn, bool unrecordedWrite) {
  KORVANE_DASSERT(txn != nullptr);
  // A read has nothing to commit: it ends like an abort.
  if (txn != writeTxn_.load(std::memory_order_relaxed)) {
    endRead(txn);
    return MDB_SUCCESS;
  }
  writeTxn_.store(nullptr, std::memory_order_relaxed);
  const int rc = nameFullDisk(mdb_txn_commit(txn));
  ended();
  if (rc != MDB_SUCCESS) {
    if (rc != ENOSPC) {
      log::error(log_scope::kLmdb, "mdb_txn_commit failed: rc=", rc, " (", lmdbText(rc), ")");
    }
    return rc;
  }
  // A small write may still fit on a disk that stays full: the full disk is logged
  // again only once there is room on it.
  if (fullDiskLogged_.load(std::memory_order_relaxed) && !diskNearlyFull()) {
    fullDiskLogged_.store(false, std::memory_order_relaxed);
  }
  // No record in the log stands for this write, so LMDB's meta page must reach the
  // disk now.
  if (unrecordedWrite && metaSyncDeferred_) return nameFullDisk(mdb_env_sync(env_, 1));
  return MDB_SUCCESS;
}

bool LmdbEnvironment::diskNearlyFull() const {
  constexpr std::uint64_t kNoRoom = 1u << 20;
  struct statvfs disk{};
  return ::statvfs(folder_.c_str(), &disk) == 0 &&
         static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < kNoRoom;
}

int LmdbEnvironment::nameFullDisk(int rc) {
  if (rc == MDB_SUCCESS) return rc;
  bool full = rc == ENOSPC || rc == EDQUOT;
  // LMDB answers EIO for a write the disk took only in part: then the disk is full,
  // or so nearly that no page of the next write fits either.
  if (rc == EIO) full = diskNearlyFull();
  if (!full) return rc;
  if (!fullDiskLogged_.exchange(true, std::memory_order_relaxed)) {
    log::error(log_scope::kLmdb, "the disk holding ", folder_,
               " is full: writes fail with NoSpaceLeft until there is room (", lmdbText(rc), ")");
  }
  return ENOSPC;
}

Result<void> LmdbEnvironment::commit(MDB_txn* txn, bool unrecordedWrite) {
  if (int rc = commitCode(txn, unrecordedWrite); rc != MDB_SUCCESS) {
    // A full disk was logged where it was met.
    if (rc == ENOSPC) return fail(Error::NoSpaceLeft);
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env_));
  }
  return {};
}

void LmdbEnvironment::abort(MDB_txn* txn) {
  if (txn == nullptr) return;
  if (txn != writeTxn_.load(std::memory_order_relaxed)) {
    endRead(txn);
    return;
  }
  writeTxn_.store(nullptr, std::memory_order_relaxed);
  mdb_txn_abort(txn);
  ended();
}

Result<MDB_txn*> LmdbEnvironment::beginNested(MDB_txn* parent) {
  if (env_ == nullptr) return fail(Error::EnvClosed);
  KORVANE_DASSERT(parent != nullptr && parent == writeTxn_.load(std::memory_order_relaxed));
  MDB_txn* child = nullptr;
  if (int rc = txnBegin_(env_, parent, 0, &child); rc != MDB_SUCCESS) {
    log::error(log_scope::kLmdb, "mdb_txn_begin (nested) failed: rc=", rc, " (", lmdbText(rc), ")");
    return fail(lmdbError(rc, Error::LmdbTxnBeginFailed));
  }
  openTxns_.fetch_add(1);
  return child;
}

int LmdbEnvironment::commitNested(MDB_txn* child) {
  const int rc = mdb_txn_commit(child);
  ended();
  if (rc != MDB_SUCCESS) {
    log::error(log_scope::kLmdb, "mdb_txn_commit (nested) failed: rc=", rc, " (", lmdbText(rc),
               ")");
  }
  return rc;
}

void LmdbEnvironment::abortNested(MDB_txn* child) {
  mdb_txn_abort(child);
  ended();
}

Result<void> LmdbEnvironment::commitRecorded(MDB_txn* txn, Wal& wal, MDB_dbi appliedTable,
                                             std::string_view appliedKey,
                                             const WalInstructionBuffer& instructions) {
  // Until LMDB's commit ends it, every way out (a failed allocation too) aborts the
  // transaction: a write transaction left open would hold LMDB's writer lock for good.
  // An id whose record did not stay in the log is handed out again, so that the log's
  // ids stay dense.
  struct Pending {
    LmdbEnvironment& environment;
    Wal& wal;
    MDB_txn* txn;
    std::optional<std::uint64_t> txId;
    ~Pending() {
      if (txn != nullptr) environment.abort(txn);
      if (txId) wal.setNextTxId(*txId);
    }
  } pending{*this, wal, txn, std::nullopt};
  // Callers commit a transaction without instructions unrecorded.
  KORVANE_DASSERT(txn != nullptr && !instructions.empty());

  auto mark = readWalAppliedMark(txn, appliedTable, appliedKey);
  if (!mark) return fail(mark.error());
  const std::uint64_t applied = mark->value_or(0);
  // Always taken inside LMDB's write transaction, by every process: the two locks are
  // never waited for the other way round. Held until the commit (or the cut of its
  // record) is over, so that no other process reads, cuts or resets the log meanwhile.
  auto fileLock = wal.lockFile();
  if (!fileLock) return fail(fileLock.error());
  KORVANE_TRY_VOID(wal.catchUp(applied));
  auto txId = wal.takeTxId(applied);
  if (!txId) return fail(txId.error());
  pending.txId = *txId;
  // The record's id lies above every id the database holds, so replay never skips it.
  KORVANE_DASSERT(*txId > applied);
  const std::string value = walAppliedMarkValue(*txId);
  MDB_val k = valOf(appliedKey);
  MDB_val stored = valOf(value);
  if (int rc = mdb_put(txn, appliedTable, &k, &stored, 0); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbPutFailed, env_));
  }
  auto start = wal.appendWalRecord(*txId, instructions.count(), instructions.bytes());
  if (!start) {
    if (start.error() == Error::NoSpaceLeft) (void)nameFullDisk(ENOSPC);
    return fail(start.error());
  }
  pending.txn = nullptr;
  if (int rc = commitCode(txn); rc != MDB_SUCCESS) {
    // The transaction is not in LMDB, so its record must not be replayed either.
    // When the record cannot be cut, recovery replays it and its id stays used.
    if (auto removed = wal.removeWalRecord(*start); !removed) {
      pending.txId.reset();
      log::error(log_scope::kLmdb, "WAL: could not remove record tx_id=", *txId,
                 " after a failed commit (", errorName(removed.error()), ")");
    }
    if (rc == ENOSPC) return fail(Error::NoSpaceLeft);
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env_));
  }
  pending.txId.reset();
  if (!wal.truncationDue()) return {};
  if (metaSyncDeferred_) {
    // The records the reset drops are in LMDB only once its meta page is on disk.
    if (int rc = mdb_env_sync(env_, 1); rc != MDB_SUCCESS) {
      log::warn("", "WAL: log kept, mdb_env_sync failed: rc=", rc, " (", lmdbText(rc), ")");
      return {};
    }
  }
  wal.truncateWalIfLarge();
  return {};
}

// ---- environment operations ----

void LmdbEnvironment::deferMetaSync(bool on) {
  if (env_ == nullptr) return;
  if (!on && metaSyncDeferred_) (void)mdb_env_sync(env_, 1);
  mdb_env_set_flags(env_, MDB_NOMETASYNC, on ? 1 : 0);
  metaSyncDeferred_ = on;
}

Result<void> LmdbEnvironment::sync() {
  if (env_ == nullptr) return fail(Error::EnvClosed);
  if (int rc = nameFullDisk(mdb_env_sync(env_, 1)); rc != MDB_SUCCESS) {
    if (rc == ENOSPC) return fail(Error::NoSpaceLeft);
    return fail(lmdbError(rc, Error::LmdbTxnCommitFailed, env_));
  }
  return {};
}

Result<void> LmdbEnvironment::resize(std::uint64_t newMapSize) {
  if (env_ == nullptr) return fail(Error::LmdbEnvNotOpen);
  // LMDB may only change the map while this process has no transaction open on it;
  // callers hold every lock of the database exclusively, and this catches the rest.
  if (openTxns_.load() != 0) return fail(Error::TransactionsStillOpen);
  // Kept reads are renewed against the map they were begun on; none may outlive it.
  readPool_.drain();
  if (int rc = mdb_env_set_mapsize(env_, newMapSize); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbEnvSetMapSizeFailed));
  }
  mapSize_ = newMapSize;
  return {};
}

Result<void> LmdbEnvironment::compactCopy(std::string_view destination) {
  if (env_ == nullptr) return fail(Error::EnvClosed);
  const std::string path(destination);
  if (int rc = mdb_env_copy2(env_, path.c_str(), MDB_CP_COMPACT); rc != MDB_SUCCESS) {
    log::error(log_scope::kLmdb, "mdb_env_copy2 failed: rc=", rc);
    return fail(lmdbError(rc, Error::LmdbCopyFailed));
  }
  return {};
}

void LmdbEnvironment::readerCheck() {
  if (env_ == nullptr) return;
  int dead = 0;
  if (int rc = mdb_reader_check(env_, &dead); rc != MDB_SUCCESS) {
    log::warn("", "mdb_reader_check failed: rc=", rc, " (", lmdbText(rc), ")");
  }
}

std::uint32_t LmdbEnvironment::readerSlots() const {
  unsigned slots = 0;
  if (env_ == nullptr || mdb_env_get_maxreaders(env_, &slots) != MDB_SUCCESS) return 0;
  return slots;
}

// ---- a transaction of an operation's own ----

Result<void> EnvTxn::begin(bool readOnly) {
  // One transaction at a time: a second begin would leak the first.
  KORVANE_DASSERT(txn_ == nullptr);
  auto txn = env_.begin(readOnly ? MDB_RDONLY : 0);
  if (!txn) return fail(txn.error());
  txn_ = *txn;
  write_ = !readOnly;
  return {};
}

int EnvTxn::commitCode() {
  MDB_txn* txn = txn_;
  txn_ = nullptr;
  return env_.commitCode(txn, write_);
}

Result<void> EnvTxn::commit() {
  MDB_txn* txn = txn_;
  txn_ = nullptr;
  return env_.commit(txn, write_);
}

void EnvTxn::abort() {
  if (txn_ == nullptr) return;
  env_.abort(txn_);
  txn_ = nullptr;
}

}  // namespace korvane::storage
