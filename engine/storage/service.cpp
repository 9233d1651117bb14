#include "engine/storage/service.h"

#include <utility>

namespace korvane::storage {

Service::Service(std::shared_ptr<StorageBackend> backend, bool standbyReadOnly)
    : backend_(std::move(backend)),
      graph_(&backend_->graph()),
      standbyReadOnly_(standbyReadOnly),
      writeExclusive_(backend_->isWriteExclusive()) {}

Service::~Service() { deinit(); }

void Service::attachWal(WalHandle wal) {
  wal_ = std::move(wal);
  graph_->attachWal(wal_.get());
}

void Service::deinit() {
  if (!wal_) return;
  graph_->attachWal(nullptr);
  wal_.reset();
}

}  // namespace korvane::storage
