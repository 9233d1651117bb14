#pragma once
// The one place a load takes its database for writing. A write transaction of a load
// holds the database's write access (Service::beginWriteAccess) from its begin to its
// commit or abort, so queries and other writers of a running server interleave with
// a load batch by batch, and a deletion of the database waits for the open batch.

#include <optional>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/service.h"

namespace korvane::import {

// One write transaction of a load with the access it holds. Aborts on destruction
// unless committed.
class WriteTransaction {
 public:
  WriteTransaction() = default;

  bool open() const { return access_.has_value(); }
  storage::Transaction get() const { return access_ ? access_->txn() : nullptr; }

  // Commits and releases the access. On failure the transaction is gone as well (the
  // store ends it), so nothing is left to abort.
  Result<void> commit();
  void abort() { access_.reset(); }

 private:
  friend Result<WriteTransaction> beginLoadWrite(storage::Service& service);

  std::optional<storage::TransactionAccess> access_;
};

// Takes the database's write access and begins a write transaction of its store.
// StandbyReadOnly on a standby's database; EnvClosed once the database is closed; the
// store's begin error otherwise.
Result<WriteTransaction> beginLoadWrite(storage::Service& service);

// Runs `work(txn)` in a short write transaction of its own and commits it (the
// dictionary entries and id counters a load sets up around its batches).
template <class Work>
Result<void> inOwnTransaction(storage::Service& service, Work work) {
  auto txn = beginLoadWrite(service);
  if (!txn) return fail(txn.error());
  KORVANE_TRY_VOID(work(txn->get()));
  return txn->commit();
}

}  // namespace korvane::import
