/*
 * Hands out transactions and holds on one open database and shuts it down without cutting into
 * running work. An access with its own commit first gets a reader ticket or the write mutex, then
 * takes the lifecycle lock shared, and only then begins its transaction; the returned object gives
 * all of it back when committed, ended or destroyed. Resizing, reloading and shutdown take the
 * lifecycle lock exclusively, so they run only when no such holder is left. The closed flag is
 * checked before and after waiting for that lock, because it can change during the wait.
 */
#include "engine/storage/service.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "base/clock.h"

namespace korvane::storage {

namespace {

std::uint32_t gateTickets(const GraphStore& graph) {
  // With 126 slots and the reserve of 6 this gives 120 tickets; with 6 slots or fewer it gives 1,
  // so the subtraction cannot wrap and a reader can still get through.
  const std::uint32_t slots = graph.readerSlots();
  return slots > kInternalReaderReserve ? slots - kInternalReaderReserve : 1;
}

}  // namespace

Deadline deadlineAfter(std::int64_t startMillis, std::uint64_t limitMillis) {
  using std::chrono::milliseconds;
  // Past roughly a century the limit is no limit; this also keeps the sum in range.
  constexpr std::uint64_t kForever = 100ull * 365 * 24 * 3600 * 1000;
  if (limitMillis >= kForever) return kNoDeadline;
  const auto limit = static_cast<std::int64_t>(limitMillis);
  // The extra millisecond lets the limit itself elapse in full: start 1000 and limit 50 give 1051.
  return Deadline(std::chrono::duration_cast<Deadline::duration>(milliseconds(startMillis) +
                                                                 milliseconds(limit + 1)));
}

// ---- TransactionAccess ----

TransactionAccess::TransactionAccess(TransactionAccess&& other) noexcept
    : service_(std::exchange(other.service_, nullptr)),
      txn_(std::exchange(other.txn_, nullptr)),
      writes_(other.writes_),
      group_(std::move(other.group_)),
      leads_(other.leads_) {}

TransactionAccess& TransactionAccess::operator=(TransactionAccess&& other) noexcept {
  if (this != &other) {
    end();
    service_ = std::exchange(other.service_, nullptr);
    txn_ = std::exchange(other.txn_, nullptr);
    writes_ = other.writes_;
    group_ = std::move(other.group_);
    leads_ = other.leads_;
  }
  return *this;
}

GraphStore& TransactionAccess::graph() const { return service_->graph(); }

Result<void> TransactionAccess::commit() {
  if (service_ == nullptr || txn_ == nullptr) return fail(Error::Unexpected);
  if (group_) return endInGroup(/*merge=*/true);
  // txn_ is cleared before the commit runs, since the handle is spent whether or not the commit
  // succeeds; the locks are then released in both cases.
  auto committed = service_->graph().commit(std::exchange(txn_, nullptr));
  release();
  return committed;
}

void TransactionAccess::end() {
  if (service_ == nullptr) return;
  if (group_) {
    (void)endInGroup(/*merge=*/false);
    return;
  }
  if (txn_ != nullptr) service_->graph().abort(std::exchange(txn_, nullptr));
  release();
}

// The reverse of the order the access took them in: lifecycle, then the ticket or
// the write mutex.
void TransactionAccess::release() {
  // Clearing service_ first makes a second release, or the end() in the destructor, do nothing.
  Service* service = std::exchange(service_, nullptr);
  if (service == nullptr) return;
  service->lifecycle_.unlock_shared();
  if (writes_) {
    service->writeMutex_.unlock();
  } else {
    service->readers_.release();
  }
}

// ---- Service ----

Service::Service(std::shared_ptr<StorageBackend> backend, bool standbyReadOnly)
    : backend_(std::move(backend)),
      graph_(&backend_->graph()),
      readers_(gateTickets(*graph_)),
      standbyReadOnly_(standbyReadOnly),
      writeExclusive_(backend_->isWriteExclusive()) {}

Service::~Service() { deinit(); }

void Service::attachWal(WalHandle wal) {
  wal_ = std::move(wal);
  graph_->attachWal(wal_.get());
}

void Service::deinit() {
  if (!wal_) return;
  // The store was given a plain pointer to the log, so it is unlinked before the log is destroyed.
  graph_->attachWal(nullptr);
  wal_.reset();
}

void Service::touch() { lastUse_.store(monotonicNanos(), std::memory_order_relaxed); }

Result<void> Service::enterLifecycle(Deadline deadline) {
  if (closed()) return fail(Error::EnvClosed);
  if (!lifecycle_.try_lock_shared_until(deadline)) return fail(Error::TraversalTimeout);
  // A deletion that ran while this one waited has closed the store.
  if (closed()) {
    lifecycle_.unlock_shared();
    return fail(Error::EnvClosed);
  }
  return {};
}

ServiceHold::~ServiceHold() {
  if (service_ != nullptr) service_->lifecycle_.unlock_shared();
}

Result<ServiceHold> Service::hold(Deadline deadline) {
  KORVANE_TRY_VOID(enterLifecycle(deadline));
  touch();
  return ServiceHold(*this);
}

WriterHold::~WriterHold() {
  if (service_ == nullptr) return;
  service_->lifecycle_.unlock_shared();
  service_->writeMutex_.unlock();
}

Result<WriterHold> Service::holdForWriting(Deadline deadline) {
  if (closed()) return fail(Error::EnvClosed);
  touch();
  // The mutex comes before the lifecycle lock, so a writer still queued here does not hold up a
  // resize or shutdown. Both waits share one deadline.
  if (!writeMutex_.try_lock_until(deadline)) return fail(Error::TraversalTimeout);
  if (auto entered = enterLifecycle(deadline); !entered) {
    writeMutex_.unlock();
    return fail(entered.error());
  }
  return WriterHold(*this);
}

Result<TransactionAccess> Service::beginReadAccess(Deadline deadline) {
  if (closed()) return fail(Error::EnvClosed);
  touch();
  if (!readers_.acquire(deadline)) return fail(Error::TraversalTimeout);
  if (auto entered = enterLifecycle(deadline); !entered) {
    readers_.release();
    return fail(entered.error());
  }
  // From here on the access owns the ticket and the lifecycle lock.
  TransactionAccess access(*this, nullptr, false);
  auto txn = graph_->beginRead();
  // On failure the destructor of access returns the ticket and the lock; with a null txn_ there is
  // nothing to abort.
  if (!txn) return fail(txn.error());
  access.txn_ = *txn;
  return access;
}

Result<TransactionAccess> Service::beginWriteAccess(Deadline deadline, WriteCommit commit) {
  // A store without nested writes falls through to a commit of its own, even when grouping was
  // asked for.
  if (commit == WriteCommit::kGrouped && graph_->hasNestedWrites()) {
    return beginGroupedWrite(deadline);
  }
  if (closed()) return fail(Error::EnvClosed);
  touch();
  if (!writeMutex_.try_lock_until(deadline)) return fail(Error::TraversalTimeout);
  if (auto entered = enterLifecycle(deadline); !entered) {
    writeMutex_.unlock();
    return fail(entered.error());
  }
  TransactionAccess access(*this, nullptr, true);
  auto txn = graph_->beginWrite();
  if (!txn) return fail(txn.error());
  access.txn_ = *txn;
  return access;
}

Result<void> Service::resizeMap(std::uint64_t newMapSize) {
  std::unique_lock lifecycle(lifecycle_);
  if (closed()) return fail(Error::EnvClosed);
  return graph_->resizeMap(newMapSize);
}

Result<void> Service::reloadEnv() {
  std::unique_lock lifecycle(lifecycle_);
  if (closed()) return fail(Error::EnvClosed);
  return graph_->reloadEnv();
}

void Service::shutDown(bool deleted) {
  // Marked first, so that accesses queued behind the lifecycle lock give up.
  if (deleted) deleted_.store(true, std::memory_order_release);
  closed_.store(true, std::memory_order_release);
  std::unique_lock lifecycle(lifecycle_);
  deinit();
}

bool Service::tryShutDown() {
  std::unique_lock lifecycle(lifecycle_, std::try_to_lock);
  if (!lifecycle.owns_lock()) return false;
  // Unlike in shutDown, the flag is set only once the lock is held, so a false return leaves the
  // Service open. An access waiting meanwhile meets the flag in the second check of
  // enterLifecycle.
  closed_.store(true, std::memory_order_release);
  deinit();
  return true;
}

}  // namespace korvane::storage
