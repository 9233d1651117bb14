#include "import/write_access.h"

#include <utility>

#include "engine/storage/service.h"

namespace korvane::import {

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : graph_(std::exchange(other.graph_, nullptr)),
      txn_(std::exchange(other.txn_, nullptr)),
      lock_(std::move(other.lock_)) {}

WriteTransaction& WriteTransaction::operator=(WriteTransaction&& other) noexcept {
  if (this != &other) {
    abort();
    graph_ = std::exchange(other.graph_, nullptr);
    txn_ = std::exchange(other.txn_, nullptr);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

Result<void> WriteTransaction::commit() {
  storage::Transaction txn = std::exchange(txn_, nullptr);
  if (txn == nullptr) return fail(Error::Unexpected);
  auto committed = graph_->commit(txn);
  if (lock_.owns_lock()) lock_.unlock();
  return committed;
}

void WriteTransaction::abort() {
  if (txn_ != nullptr) graph_->abort(std::exchange(txn_, nullptr));
  if (lock_.owns_lock()) lock_.unlock();
}

Result<WriteTransaction> beginLoadWrite(storage::Service& service) {
  WriteTransaction txn;
  txn.lock_ = std::unique_lock<RwLock>(service.lock());
  if (service.standbyReadOnly()) return fail(Error::StandbyReadOnly);
  auto begun = service.graph().beginWrite();
  if (!begun) return fail(begun.error());
  txn.graph_ = &service.graph();
  txn.txn_ = *begun;
  return txn;
}

}  // namespace korvane::import
