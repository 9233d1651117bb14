#pragma once
// How the document service reaches a database's graph: a read, or a write under the
// database's writer lock. Every transaction the service opens goes through these
// two, so the locking rule lives in one place.
//
// A `DocumentRead` holds the Service's lock shared and a read transaction; a
// `DocumentWrite` holds the lock exclusively and a write transaction. Both end
// their transaction when they go (a write that was not committed is aborted) and
// release the lock after it. One thread never opens a second access to the same
// database while it holds a `DocumentWrite`: LMDB's writer lock is not re-entrant,
// so code that runs inside a write takes that write's transaction instead.

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/service.h"

namespace korvane::server {

class DocumentAccess {
 public:
  DocumentAccess(const DocumentAccess&) = delete;
  DocumentAccess& operator=(const DocumentAccess&) = delete;

  storage::GraphStore& graph() const { return *graph_; }
  storage::Transaction txn() const { return txn_; }

 protected:
  DocumentAccess() = default;
  DocumentAccess(DocumentAccess&& other) noexcept;
  ~DocumentAccess();
  void release();

  storage::Service* service_ = nullptr;
  storage::GraphStore* graph_ = nullptr;
  storage::Transaction txn_ = nullptr;
  bool exclusive_ = false;
};

class DocumentRead final : public DocumentAccess {
 public:
  static Result<DocumentRead> begin(storage::Service& service);
  DocumentRead(DocumentRead&&) noexcept = default;
  ~DocumentRead() = default;

 private:
  DocumentRead() = default;
};

class DocumentWrite final : public DocumentAccess {
 public:
  static Result<DocumentWrite> begin(storage::Service& service);
  DocumentWrite(DocumentWrite&&) noexcept = default;
  ~DocumentWrite() = default;

  // Ends the transaction (a failed commit has ended it too) and releases the lock.
  Result<void> commit();

 private:
  DocumentWrite() = default;
};

}  // namespace korvane::server
