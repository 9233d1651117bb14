#pragma once
// One open database as the rest of the system sees it: its graph, its write-ahead
// log, the reader/writer lock that separates its readers from its writers, and two
// read-only flags.
//
// Locking: a read traversal holds `lock()` shared for its run; every writer holds
// it exclusively around its write transaction. The log's own mutex is taken inside.
//
// Sessions hold a Service through shared_ptr. When its database is deleted the
// Service is marked deleted and its store closed; store operations then fail with
// EnvClosed, and sessions look the name up again.

#include <atomic>
#include <memory>
#include <string>

#include "base/rw_lock.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/storage_backend.h"

namespace korvane::storage {

// The log is owned through a deleter supplied by whoever opened it, so this header
// needs no definition of Wal.
using WalHandle = std::unique_ptr<Wal, void (*)(Wal*)>;
inline WalHandle noWal() {
  return WalHandle(nullptr, [](Wal*) {});
}

class Service {
 public:
  Service(std::shared_ptr<StorageBackend> backend, bool standbyReadOnly);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  GraphStore& graph() { return *graph_; }
  StorageBackend& backend() { return *backend_; }
  RwLock& lock() { return lock_; }

  // The log, or nullptr when the database runs without one.
  Wal* wal() const { return wal_.get(); }
  // Takes ownership of an opened log and links it into the store.
  void attachWal(WalHandle wal);

  bool standbyReadOnly() const { return standbyReadOnly_.load(std::memory_order_acquire); }
  void setStandbyReadOnly(bool on) { standbyReadOnly_.store(on, std::memory_order_release); }
  bool writeExclusive() const { return writeExclusive_; }

  bool deleted() const { return deleted_.load(std::memory_order_acquire); }

  // Detaches and closes the log. The store stays open: it belongs to the Registry's
  // store cache. Idempotent.
  void deinit();

 private:
  friend class Registry;
  void markDeleted() { deleted_.store(true, std::memory_order_release); }

  std::shared_ptr<StorageBackend> backend_;
  GraphStore* graph_;
  RwLock lock_;
  WalHandle wal_ = noWal();
  std::atomic<bool> standbyReadOnly_;
  bool writeExclusive_;
  std::atomic<bool> deleted_{false};
};

}  // namespace korvane::storage
