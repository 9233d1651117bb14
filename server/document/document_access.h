#pragma once
// How the document service reaches a database's graph: a read, or a write under the
// database's writer lock, both through the Service's access objects. Every
// transaction the service opens goes through these two, so the locking rule lives in
// one place.
//
// A `DocumentRead` holds a read transaction (and a reader ticket), a `DocumentWrite`
// the database's write access; both end their transaction when they go (a write that
// was not committed is aborted). One thread never opens a second access to the same
// database while it holds a `DocumentWrite`: the writer lock is not re-entrant, so
// code that runs inside a write takes that write's transaction instead.

#include <optional>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/service.h"

namespace korvane::server::document {

class DocumentAccess {
 public:
  storage::GraphStore& graph() const { return access_->graph(); }
  storage::Transaction txn() const { return access_->txn(); }
  // When the request's time is up (a lookup without an index stops there).
  storage::Deadline deadline() const { return deadline_; }

 protected:
  DocumentAccess(storage::TransactionAccess access, storage::Deadline deadline)
      : access_(std::move(access)), deadline_(deadline) {}
  std::optional<storage::TransactionAccess> access_;
  storage::Deadline deadline_;
};

class DocumentRead final : public DocumentAccess {
 public:
  // Waits for a reader ticket at most as long as a traversal may run.
  static Result<DocumentRead> begin(storage::Service& service);

 private:
  using DocumentAccess::DocumentAccess;
};

class DocumentWrite final : public DocumentAccess {
 public:
  static Result<DocumentWrite> begin(storage::Service& service);
  // Ends the transaction (a failed commit has ended it too) and releases the lock.
  Result<void> commit();

 private:
  using DocumentAccess::DocumentAccess;
};

}  // namespace korvane::server::document
