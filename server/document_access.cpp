#include "server/document_access.h"

#include <utility>

namespace korvane::server {

DocumentAccess::DocumentAccess(DocumentAccess&& other) noexcept
    : service_(std::exchange(other.service_, nullptr)),
      graph_(std::exchange(other.graph_, nullptr)),
      txn_(std::exchange(other.txn_, nullptr)),
      exclusive_(other.exclusive_) {}

DocumentAccess::~DocumentAccess() { release(); }

void DocumentAccess::release() {
  if (txn_ != nullptr) graph_->abort(std::exchange(txn_, nullptr));
  if (service_ == nullptr) return;
  if (exclusive_) {
    service_->lock().unlock();
  } else {
    service_->lock().unlock_shared();
  }
  service_ = nullptr;
}

Result<DocumentRead> DocumentRead::begin(storage::Service& service) {
  service.lock().lock_shared();
  DocumentRead access;
  access.service_ = &service;
  access.graph_ = &service.graph();
  access.exclusive_ = false;
  auto txn = access.graph_->beginRead();
  if (!txn) return fail(txn.error());
  access.txn_ = *txn;
  return access;
}

Result<DocumentWrite> DocumentWrite::begin(storage::Service& service) {
  service.lock().lock();
  DocumentWrite access;
  access.service_ = &service;
  access.graph_ = &service.graph();
  access.exclusive_ = true;
  auto txn = access.graph_->beginWrite();
  if (!txn) return fail(txn.error());
  access.txn_ = *txn;
  return access;
}

Result<void> DocumentWrite::commit() {
  auto committed = graph_->commit(std::exchange(txn_, nullptr));
  release();
  return committed;
}

}  // namespace korvane::server
