#pragma once
// Reset read transactions of one LMDB environment, kept for the next reads. With
// MDB_NOTLS a read transaction owns its reader slot: beginning one claims a slot under
// LMDB's reader-table mutex (and allocates the transaction), which every concurrent
// reader of the process then queues on. A reset transaction keeps its slot and holds
// no snapshot; renewing it reads the newest committed meta page, so a renewed read
// sees every write committed before it, exactly as a fresh begin would.
//
// The pool keeps at most `capacity` reset transactions, one per cache line; a thread
// tries the slot of its own first and a few neighbours after, so threads up to the
// capacity each find their transaction where they left it and never share a line.
// Kept transactions hold reader slots, which is why the capacity stays well below the
// environment's slots and why the environment drains the pool when it meets a full
// reader table, before a map resize and before it closes.
//
// A child process after fork() shares the lock file with its parent but not the
// slots' ownership: it never renews, resets or aborts the parent's transactions (an
// abort would free a slot the parent still uses). It leaves the pool alone and begins
// its own reads afresh.

#include <lmdb.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvane::storage {

// LMDB gives a read the roots of the meta page that belongs to the id it read, and a
// writer two commits on rewrites that very page: a read begun while that happens can
// hold a newer (or half-written) root under its older id, and the next read, with the
// right roots, then sees less than this one did. Renews `txn` until the newest commit
// is at most one past its id, so that its meta page cannot have been rewritten under
// it. LMDB's code when a renewal fails (the transaction is then reset, not ended).
int settleReadSnapshot(MDB_txn* txn);

class ReadTxnPool {
 public:
  ReadTxnPool() = default;
  ~ReadTxnPool() { drain(); }
  ReadTxnPool(const ReadTxnPool&) = delete;
  ReadTxnPool& operator=(const ReadTxnPool&) = delete;

  // Room for `capacity` transactions of a newly opened environment (0 keeps none).
  // Drains first.
  void attach(std::size_t capacity);
  // A renewed read transaction of the environment, or nullptr when none is kept (the
  // caller begins one). A transaction that fails to renew is aborted.
  MDB_txn* take();
  // Resets the read transaction `txn` and keeps it; false when there is no room (the
  // caller aborts it). Never given a write transaction.
  bool give(MDB_txn* txn);
  // Aborts every kept transaction, handing their reader slots back. Safe beside take
  // and give of other threads: a transaction is always in one hand at a time.
  void drain();
  // Transactions kept at this moment.
  std::size_t kept() const;
  std::size_t capacity() const { return capacity_; }

 private:
  struct alignas(64) Slot {
    std::atomic<MDB_txn*> txn{nullptr};
  };

  // Where this thread looks first.
  std::size_t home() const;
  bool forkedSinceAttach() const;

  std::unique_ptr<Slot[]> slots_;
  std::size_t capacity_ = 0;
  std::uint64_t forkGeneration_ = 0;
};

}  // namespace korvane::storage
