#pragma once
// One LMDB environment as both storage layouts hold it: its opening, every
// transaction begun on it, the commit that puts a write transaction's record in the
// log before LMDB commits it, and the environment operations (resize, compact copy,
// reader check, close). The layouts differ only in their settings and tables.
//
// Transactions are counted from begin to commit or abort, so the map is only
// resized while this process has none open on it (TransactionsStillOpen otherwise):
// LMDB forbids the change while a transaction is open and does not check it.
//
// A begin that meets a stale reader slot (MDB_BAD_RSLOT) clears the slots of dead
// processes and tries exactly once more. A read begin that finds the reader table
// full clears dead slots too and then waits for a slot, up to kReaderSlotWait: the
// Service's reader gate keeps queries below the table's size, so a full table means
// short reads of the store's own or of another process, and a slot frees soon.
//
// Read transactions end by a reset into the environment's ReadTxnPool and begin by
// renewing one from it, so that concurrent readers neither queue on LMDB's reader-table
// mutex nor allocate; a read begun fresh is kept on its end while the pool has room.
// The pool is drained (its reader slots handed back) when a read meets a full reader
// table, before a resize and on close.
//
// A closed environment answers EnvClosed, except to a resize, which answers
// LmdbEnvNotOpen (the name a resize has always given).
//
// A full disk is NoSpaceLeft wherever a commit meets it: LMDB's own ENOSPC, the log's,
// and the plain I/O error LMDB gives for a write the disk took only in part, when the
// disk holding the database then has no room left. It is logged once, not by every
// writer that meets it, until a commit succeeds again.
//
// With deferred meta sync (a log is attached to a store that asks for it), LMDB
// leaves the sync of its meta page to the next commit: each commit's record is
// synced in the log first, so a commit whose meta page a power failure loses is
// replayed from the log at the next open. A write committed without a record syncs
// LMDB at once, and the log is reset only after LMDB's own sync.

#include <lmdb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/folder_claim.h"
#include "engine/storage/read_txn_pool.h"

namespace korvane::storage {

class Wal;
class WalInstructionBuffer;

inline constexpr std::chrono::milliseconds kReaderSlotWait{2000};

struct EnvironmentSettings {
  std::string folder;
  std::uint64_t mapSize = 0;
  unsigned maxTables = 0;
  unsigned maxReaders = 0;
  bool noLock = false;
  // MDB_RDONLY: the data file must exist and is never written; write transactions
  // are StoreReadOnly.
  bool readOnly = false;
  // The folder's claim (folder_claim.h), kept while the environment is open; without
  // one the open takes it, DatabaseAlreadyOpen when this process has the folder open.
  std::shared_ptr<FolderClaim> claim;
  // Map a data file larger than `mapSize` whole (mdb_env_set_mapsize with 0 after
  // the open) rather than at the size its last writer recorded.
  bool mapWholeFile = false;
  // An error line when mdb_env_open fails.
  bool logOpenFailure = true;
  // Reset read transactions kept for reuse; by default half the reader slots, at
  // most 64.
  std::optional<std::size_t> pooledReads;
};

class LmdbEnvironment {
 public:
  using TxnBegin = int (*)(MDB_env*, MDB_txn*, unsigned, MDB_txn**);

  LmdbEnvironment() = default;
  ~LmdbEnvironment() { close(); }
  LmdbEnvironment(const LmdbEnvironment&) = delete;
  LmdbEnvironment& operator=(const LmdbEnvironment&) = delete;

  // Creates and opens the environment in `settings.folder` (an open one is closed
  // first). Files LMDB creates are the owner's alone, whatever the umask. Nothing is
  // left open on failure.
  Result<void> open(const EnvironmentSettings& settings);
  // Closes the environment; the caller has ended every transaction. Closing a closed
  // environment does nothing.
  void close();
  bool isOpen() const { return env_ != nullptr; }
  MDB_env* get() const { return env_; }
  std::uint64_t mapSize() const { return mapSize_; }
  // A number no other opening in this process had (see CommitMark): a store deleted
  // and made again, or reloaded from a replaced file, reads under a new one.
  std::uint64_t opening() const { return opening_; }

  bool readOnly() const { return readOnly_; }
  // The folder's claim while the environment is open, none after it closed.
  const std::shared_ptr<FolderClaim>& claim() const { return claim_; }

  // A transaction (flags 0 for a write, MDB_RDONLY for a read); LmdbTxnBeginFailed,
  // EnvClosed, or StoreReadOnly for a write on a read-only environment. It is ended
  // with commit or abort below, never with LMDB's own.
  Result<MDB_txn*> begin(unsigned flags);
  // Runs `open` in a read transaction of its own that is then committed, for opening
  // the tables of a read-only environment: LMDB keeps the handles a read transaction
  // opened only when it commits (a reset or an abort closes them). The caller has no
  // other transaction open.
  Result<void> openTablesForReading(const std::function<Result<void>(MDB_txn*)>& open);
  // Commits and ends `txn`, answering LMDB's code. A committed write is synced at
  // once while the meta sync is deferred and no log record stands for it
  // (`unrecordedWrite`).
  int commitCode(MDB_txn* txn, bool unrecordedWrite = false);
  // The same with the failure named LmdbTxnCommitFailed (MapFull, NoSpaceLeft, ...).
  Result<void> commit(MDB_txn* txn, bool unrecordedWrite = false);
  void abort(MDB_txn* txn);
  std::uint64_t openTransactions() const { return openTxns_.load(); }

  // A write transaction nested in the open write transaction `parent`; LMDB's code.
  // Its commit merges it into `parent` and writes nothing to disk; on failure it has
  // ended too.
  Result<MDB_txn*> beginNested(MDB_txn* parent);
  int commitNested(MDB_txn* child);
  void abortNested(MDB_txn* child);

  // Commits the write transaction `txn` with its log record: the next transaction id
  // (after the id stored under `appliedKey` in table `appliedTable`) is stored there,
  // the record of `instructions` is appended to `wal` and synced, then LMDB commits.
  // On any failure the transaction is aborted and no record of it stays in the log
  // (a record that cannot be cut again keeps its id used, and recovery replays it).
  // A log that grew past its threshold is reset afterwards, once LMDB holds its
  // records durably. The log's file lock is held from before the append to the end, so
  // that the writers of several processes append, cut and reset the log in turn, each
  // after catching up with what the others appended (Wal::catchUp).
  Result<void> commitRecorded(MDB_txn* txn, Wal& wal, MDB_dbi appliedTable,
                              std::string_view appliedKey,
                              const WalInstructionBuffer& instructions);

  // Turns the deferred meta sync on or off. Turning it off syncs LMDB first, so what
  // the log held is durable before nothing relies on the log any more.
  void deferMetaSync(bool on);
  // Syncs LMDB's data and meta page; LmdbTxnCommitFailed on failure.
  Result<void> sync();

  // Names a failure of a commit or sync: ENOSPC for a full disk (see the top of this
  // file), logged once; any other code as it is.
  int nameFullDisk(int rc);

  // Changes the map size; LmdbEnvNotOpen, TransactionsStillOpen,
  // LmdbEnvSetMapSizeFailed.
  Result<void> resize(std::uint64_t newMapSize);
  // A compacted copy into `destination` (a folder without "data.mdb"); EnvClosed,
  // LmdbCopyFailed (logged).
  Result<void> compactCopy(std::string_view destination);
  // Clears reader slots of dead processes; a failure is logged only.
  void readerCheck();
  // The environment's reader slots (0 when closed).
  std::uint32_t readerSlots() const;
  // Reset read transactions kept for reuse, each holding a reader slot.
  std::size_t pooledReads() const { return readPool_.kept(); }

  // Replaces mdb_txn_begin (tests make it fail); nullptr restores it. Kept reads are
  // dropped, so that the next read begins through it.
  void setTxnBeginForTesting(TxnBegin begin) {
    txnBegin_ = begin ? begin : &mdb_txn_begin;
    readPool_.drain();
  }

 private:
  // One begin with the retry after a stale reader slot.
  int beginOnce(unsigned flags, MDB_txn** txn);
  void ended() { openTxns_.fetch_sub(1); }
  // Ends a read transaction: into the pool, or aborted when it has no room.
  void endRead(MDB_txn* txn);

  MDB_env* env_ = nullptr;
  std::uint64_t mapSize_ = 0;
  std::uint64_t opening_ = 0;
  bool metaSyncDeferred_ = false;
  bool readOnly_ = false;
  std::string folder_;
  // Released only after LMDB has closed the lock file.
  std::shared_ptr<FolderClaim> claim_;
  // A full disk has been logged and no commit succeeded since.
  // Whether the disk holding the folder has less than 1 MiB left.
  bool diskNearlyFull() const;
  std::atomic<bool> fullDiskLogged_{false};
  std::atomic<std::uint64_t> openTxns_{0};
  // The write transaction open now (LMDB lets one exist at a time): every other
  // transaction ended here is a read.
  std::atomic<MDB_txn*> writeTxn_{nullptr};
  ReadTxnPool readPool_;
  TxnBegin txnBegin_ = &mdb_txn_begin;
};

// A transaction of an operation's own, aborted unless committed.
class EnvTxn {
 public:
  explicit EnvTxn(LmdbEnvironment& env) : env_(env) {}
  ~EnvTxn() { abort(); }
  EnvTxn(const EnvTxn&) = delete;
  EnvTxn& operator=(const EnvTxn&) = delete;

  Result<void> begin(bool readOnly);
  MDB_txn* get() const { return txn_; }
  // LMDB's code of the commit (the transaction is over either way).
  int commitCode();
  Result<void> commit();
  void abort();

 private:
  LmdbEnvironment& env_;
  MDB_txn* txn_ = nullptr;
  bool write_ = false;
};

}  // namespace korvane::storage
