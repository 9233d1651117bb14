#include "engine/storage/read_txn_pool.h"

#include <pthread.h>

#include <mutex>
#include <vector>

#include "base/dassert.h"

namespace korvane::storage {

namespace {

// How many slots past its own a thread tries: enough to absorb a few threads that
// share a home, few enough that a thread finding the pool empty gives up quickly.
constexpr std::size_t kProbes = 4;

std::atomic<std::uint64_t> gForkGeneration{0};

void countFork() { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t forkGeneration() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &countFork); });
  return gForkGeneration.load(std::memory_order_relaxed);
}

// A forked child's copies of its parent's transactions: never touched again, held
// here so that they are not reported as leaks either.
void keepForgotten(MDB_txn* txn) {
  static std::mutex mutex;
  static auto* forgotten = new std::vector<MDB_txn*>();
  std::lock_guard lock(mutex);
  forgotten->push_back(txn);
}

std::atomic<std::size_t> gNextThread{0};

}  // namespace

int settleReadSnapshot(MDB_txn* txn) {
  MDB_env* env = mdb_txn_env(txn);
  for (;;) {
    MDB_envinfo info{};
    if (int rc = mdb_env_info(env, &info); rc != MDB_SUCCESS) return rc;
    if (info.me_last_txnid < mdb_txn_id(txn) + 2) return MDB_SUCCESS;
    mdb_txn_reset(txn);
    if (int rc = mdb_txn_renew(txn); rc != MDB_SUCCESS) return rc;
  }
}

void ReadTxnPool::attach(std::size_t capacity) {
  drain();
  // Empty until the slots exist: a failed allocation leaves a pool that keeps nothing.
  capacity_ = 0;
  slots_ = capacity > 0 ? std::make_unique<Slot[]>(capacity) : nullptr;
  forkGeneration_ = forkGeneration();
  capacity_ = capacity;
}

std::size_t ReadTxnPool::home() const {
  thread_local const std::size_t thread = gNextThread.fetch_add(1, std::memory_order_relaxed);
  return thread % capacity_;
}

bool ReadTxnPool::forkedSinceAttach() const {
  return gForkGeneration.load(std::memory_order_relaxed) != forkGeneration_;
}

MDB_txn* ReadTxnPool::take() {
  if (capacity_ == 0 || forkedSinceAttach()) return nullptr;
  const std::size_t start = home();
  for (std::size_t i = 0; i < kProbes && i < capacity_; ++i) {
    Slot& slot = slots_[(start + i) % capacity_];
    if (slot.txn.load(std::memory_order_relaxed) == nullptr) continue;
    MDB_txn* txn = slot.txn.exchange(nullptr, std::memory_order_acquire);
    if (txn == nullptr) continue;
    if (mdb_txn_renew(txn) == MDB_SUCCESS && settleReadSnapshot(txn) == MDB_SUCCESS) return txn;
    // A slot reaped or a map grown by another process: a fresh begin says which.
    mdb_txn_abort(txn);
    return nullptr;
  }
  return nullptr;
}

bool ReadTxnPool::give(MDB_txn* txn) {
  KORVANE_DASSERT(txn != nullptr);
  if (capacity_ == 0 || forkedSinceAttach()) return false;
  // No snapshot stays pinned while the transaction waits here.
  mdb_txn_reset(txn);
  const std::size_t start = home();
  for (std::size_t i = 0; i < kProbes && i < capacity_; ++i) {
    Slot& slot = slots_[(start + i) % capacity_];
    MDB_txn* empty = nullptr;
    if (slot.txn.load(std::memory_order_relaxed) == nullptr &&
        slot.txn.compare_exchange_strong(empty, txn, std::memory_order_release,
                                         std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void ReadTxnPool::drain() {
  const bool forked = forkedSinceAttach();
  for (std::size_t i = 0; i < capacity_; ++i) {
    MDB_txn* txn = slots_[i].txn.exchange(nullptr, std::memory_order_acquire);
    if (txn == nullptr) continue;
    if (forked) {
      keepForgotten(txn);
    } else {
      mdb_txn_abort(txn);
    }
  }
}

std::size_t ReadTxnPool::kept() const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < capacity_; ++i) {
    if (slots_[i].txn.load(std::memory_order_relaxed) != nullptr) ++count;
  }
  return count;
}

}  // namespace korvane::storage
