#pragma once
// One open database as the rest of the system sees it: its graph, its write-ahead
// log, two read-only flags, and what lets readers, writers and lifecycle operations
// run side by side.
//
// Locking:
//   - Readers take no lock of the database: a read transaction sees a consistent
//     snapshot of LMDB beside the writer. They only take a ticket of the reader gate
//     (one per LMDB reader slot, less a reserve for the store's own short reads), so
//     a reader beyond the limit waits, up to its deadline, instead of failing.
//   - Writers of the database serialise on its write mutex; readers never take it.
//   - The lifecycle lock is held shared by every transaction for its whole life and
//     exclusively only by deletion, map resize and environment reload, which thus
//     wait for the transactions that run and hold back the ones that would start.
// Every transaction is begun through an access object (beginReadAccess,
// beginWriteAccess), which takes these in order, begins the LMDB transaction, and
// on destruction aborts it unless committed and releases everything in reverse.
//
// Group commit: a short write (WriteCommit::kGrouped) may share its durable commit
// with the writers that wait beside it. The first of them leads a group: it takes
// the write mutex and the lifecycle lock, begins the shared LMDB write transaction
// on its own thread and runs its write in it; the writers arriving meanwhile line
// up behind it. When its write is done, the leader hands the turn to the first
// follower in line: each runs its write nested in the shared transaction and hands
// the turn on to the next, the last one back to the leader. A write that fails
// leaves the others' alone. The leader then commits the shared transaction on its
// own thread, one log record and one sync for the group, and every writer that
// merged answers with that commit's result: none is acknowledged before the sync,
// and a failed commit fails them all. Followers take no lock: the leader holds them
// for the group, so writer holds, writes of their own and lifecycle operations wait
// for the group to end. A group is bounded by writers and by logged bytes.
//
// Sessions hold a Service through shared_ptr. When its database is deleted (or closed
// by the Registry as idle) the Service is marked closed and its store closed; new
// accesses fail with EnvClosed, and sessions look the name up again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/rw_lock.h"
#include "engine/storage/deadline.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/reader_gate.h"
#include "engine/storage/storage_backend.h"

namespace korvane::storage {

// The log is owned through a deleter supplied by whoever opened it, so this header
// needs no definition of Wal.
using WalHandle = std::unique_ptr<Wal, void (*)(Wal*)>;
inline WalHandle noWal() {
  return WalHandle(nullptr, [](Wal*) {});
}

// The deadline of a run that started at `startMillis` (monotonicMillis) with a time
// limit of `limitMillis`: the first millisecond past the limit.
Deadline deadlineAfter(std::int64_t startMillis, std::uint64_t limitMillis);

// Reader slots kept out of the gate for the store's own reads.
inline constexpr std::uint32_t kInternalReaderReserve = 6;

class Service;
struct CommitGroup;

// How a write access commits: alone, or sharing its durable commit with the writers
// beside it (see the top of this file). Only short writes share: the writers of a
// group wait for every one of them.
enum class WriteCommit { kOwn, kGrouped };

// One transaction on a Service, with the locks and the reader ticket it holds. Ends
// (abort unless committed) and releases when destroyed. Movable, not copyable; used
// by one thread at a time, like the transaction it carries.
class TransactionAccess {
 public:
  TransactionAccess(TransactionAccess&& other) noexcept;
  TransactionAccess& operator=(TransactionAccess&& other) noexcept;
  TransactionAccess(const TransactionAccess&) = delete;
  TransactionAccess& operator=(const TransactionAccess&) = delete;
  ~TransactionAccess() { end(); }

  Transaction txn() const { return txn_; }
  GraphStore& graph() const;
  bool writes() const { return writes_; }

  // Ends the transaction through the store's commit (the log protocol for a write)
  // and releases everything. A failed commit has ended the transaction too.
  Result<void> commit();
  // Aborts the transaction and releases everything; nothing when already ended.
  void end();

 private:
  friend class Service;
  TransactionAccess(Service& service, Transaction txn, bool writes)
      : service_(&service), txn_(txn), writes_(writes) {}
  void release();
  // Ends a write of a group: merged (or aborted), and for its leader the group too.
  Result<void> endInGroup(bool merge);

  Service* service_ = nullptr;
  Transaction txn_ = nullptr;
  bool writes_ = false;
  // The group of a grouped write, and whether this write leads it.
  std::shared_ptr<CommitGroup> group_;
  bool leads_ = false;
};

// Keeps a Service open (no deletion, map resize or environment reload) while it
// lives, for work that opens transactions of its own inside the store (the user
// table, catalog listings). Never begin an access of the same Service while holding
// one: a lifecycle operation waiting in between would wait for both.
class ServiceHold {
 public:
  ServiceHold(ServiceHold&& other) noexcept : service_(std::exchange(other.service_, nullptr)) {}
  ServiceHold& operator=(ServiceHold&&) = delete;
  ServiceHold(const ServiceHold&) = delete;
  ServiceHold& operator=(const ServiceHold&) = delete;
  ~ServiceHold();

 private:
  friend class Service;
  explicit ServiceHold(Service& service) : service_(&service) {}
  Service* service_;
};

// The database's write mutex and a hold of the open database, without a transaction:
// for work that writes through the store's own transactions (replication applying a
// leader's log) or that must see no writer half-way (reading the log's committed
// end). Released when destroyed.
class WriterHold {
 public:
  WriterHold(WriterHold&& other) noexcept : service_(std::exchange(other.service_, nullptr)) {}
  WriterHold& operator=(WriterHold&&) = delete;
  WriterHold(const WriterHold&) = delete;
  WriterHold& operator=(const WriterHold&) = delete;
  ~WriterHold();

 private:
  friend class Service;
  explicit WriterHold(Service& service) : service_(&service) {}
  Service* service_;
};

class Service {
 public:
  Service(std::shared_ptr<StorageBackend> backend, bool standbyReadOnly);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // A read transaction. Waits for a reader ticket (and for a lifecycle operation in
  // progress) until `deadline`, then fails with TraversalTimeout; EnvClosed once the
  // database is closed; the store's errors of beginRead.
  Result<TransactionAccess> beginReadAccess(Deadline deadline = kNoDeadline);
  // A write transaction: the write mutex, then the lifecycle lock, then beginWrite.
  // TraversalTimeout when `deadline` passes while waiting; EnvClosed; the store's
  // errors of beginWrite. With kGrouped, and a store that nests transactions, the
  // write may share its durable commit (see the top of this file); the access must
  // then be committed or ended on the thread that began it.
  Result<TransactionAccess> beginWriteAccess(Deadline deadline = kNoDeadline,
                                             WriteCommit commit = WriteCommit::kOwn);

  // A hold of the open database (see ServiceHold). TraversalTimeout when `deadline`
  // passes while a lifecycle operation runs; EnvClosed.
  Result<ServiceHold> hold(Deadline deadline = kNoDeadline);
  // The write mutex and a hold (see WriterHold). TraversalTimeout when `deadline`
  // passes while waiting; EnvClosed.
  Result<WriterHold> holdForWriting(Deadline deadline = kNoDeadline);

  // Lifecycle operations: each waits for every transaction of this Service to end.
  Result<void> resizeMap(std::uint64_t newMapSize);
  Result<void> reloadEnv();

  GraphStore& graph() { return *graph_; }
  StorageBackend& backend() { return *backend_; }

  // The log, or nullptr when the database runs without one.
  Wal* wal() const { return wal_.get(); }
  // Takes ownership of an opened log and links it into the store.
  void attachWal(WalHandle wal);

  bool standbyReadOnly() const { return standbyReadOnly_.load(std::memory_order_acquire); }
  void setStandbyReadOnly(bool on) { standbyReadOnly_.store(on, std::memory_order_release); }
  bool writeExclusive() const { return writeExclusive_; }

  // The database was deleted.
  bool deleted() const { return deleted_.load(std::memory_order_acquire); }
  // The Service serves no more transactions (deleted, or closed by the Registry).
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  // Tickets of the reader gate (the environment's reader slots less the reserve).
  std::uint32_t readerTickets() const { return readers_.tickets(); }
  std::uint32_t readerTicketsAvailable() const { return readers_.available(); }
  // Grouped writers waiting in line for their turn or their lead now.
  std::uint32_t writersInLine();
  // The monotonic time (nanoseconds) of the last access begun.
  std::int64_t lastUse() const { return lastUse_.load(std::memory_order_relaxed); }

  // Detaches and closes the log. The store stays open: it belongs to the Registry's
  // store cache. Idempotent.
  void deinit();

 private:
  friend class Registry;
  friend class TransactionAccess;
  friend class ServiceHold;
  friend class WriterHold;

  // Marks the Service closed and waits for its transactions to end; new ones fail
  // with EnvClosed. `deleted` also sets deleted(). Then detaches the log.
  void shutDown(bool deleted);
  // Marks the Service closed when no transaction runs; false (nothing changed) when
  // one does.
  bool tryShutDown();
  // Takes the lifecycle lock shared and checks the Service is open.
  Result<void> enterLifecycle(Deadline deadline);
  void touch();

  // Group commit (service_group.cpp). Joins the group forming now, or starts one.
  Result<TransactionAccess> beginGroupedWrite(Deadline deadline);
  // The leader's start: the locks and the shared transaction, which its own write
  // uses.
  Result<TransactionAccess> leadGroup(const std::shared_ptr<CommitGroup>& group, Deadline deadline);
  // A follower's turn: its write nested in the shared transaction.
  Result<TransactionAccess> takeTurn(const std::shared_ptr<CommitGroup>& group);
  // A writer called to lead gives up: the next in line leads instead.
  void passLead(const std::shared_ptr<CommitGroup>& group);
  // The leader's end. When its write is in (`leaderWrote`), serves the followers in
  // line, then commits the shared transaction and tells every writer of the group;
  // when it gave up (the shared transaction aborted), its line forms the next group.
  Result<void> finishGroup(CommitGroup& group, bool leaderWrote);
  // A follower's end of its turn: on to the next in line, or back to the leader.
  void returnTurn(CommitGroup& group);
  // Under the group mutex: the turn to the oldest writer in line.
  void handTurn(CommitGroup& group);
  Result<void> awaitGroupEnd(CommitGroup& group);

  std::shared_ptr<StorageBackend> backend_;
  GraphStore* graph_;
  // The exclusive side of an RwLock serves as the write mutex: the sanitizer of the
  // thread build does not see std::timed_mutex's timed lock (pthread_mutex_clocklock)
  // and would report every unlock of it.
  RwLock writeMutex_;
  RwLock lifecycle_;
  ReaderGate readers_;
  WalHandle wal_ = noWal();
  std::atomic<bool> standbyReadOnly_;
  bool writeExclusive_;
  std::atomic<bool> deleted_{false};
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> lastUse_{0};
  // Guards every group; the group new grouped writers join, if one forms.
  std::mutex groupMutex_;
  std::shared_ptr<CommitGroup> forming_;
};

}  // namespace korvane::storage
