#pragma once
// The one place a load locks its database for writing. A write transaction of a load
// holds the database's write lock from its begin to its commit or abort, so queries
// and other writers of a running server interleave with a load batch by batch.

#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/rw_lock.h"
#include "engine/storage/graph_store.h"

namespace korvane::storage {
class Service;
}

namespace korvane::import {

// One write transaction of a load with the write lock it holds. Aborts on
// destruction unless committed.
class WriteTransaction {
 public:
  WriteTransaction() = default;
  WriteTransaction(WriteTransaction&& other) noexcept;
  WriteTransaction& operator=(WriteTransaction&& other) noexcept;
  ~WriteTransaction() { abort(); }

  bool open() const { return txn_ != nullptr; }
  storage::Transaction get() const { return txn_; }

  // Commits and releases the lock. On failure the transaction is gone as well (the
  // store ends it), so nothing is left to abort.
  Result<void> commit();
  void abort();

 private:
  friend Result<WriteTransaction> beginLoadWrite(storage::Service& service);
  storage::GraphStore* graph_ = nullptr;
  storage::Transaction txn_ = nullptr;
  std::unique_lock<RwLock> lock_;
};

// Takes the database's write lock and begins a write transaction of its store.
// StandbyReadOnly on a standby's database; the store's begin error otherwise.
Result<WriteTransaction> beginLoadWrite(storage::Service& service);

}  // namespace korvane::import
