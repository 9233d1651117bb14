#pragma once
// How administration commands hold an open database while they work on it: readers
// and writers keep the database's Service alive through its shared_ptr and take its
// lock the way queries do (shared around reads, exclusive around a write
// transaction), so a deletion on another connection waits for them and they never
// touch a closed store. Everything the commands need of that lock is here, so a change
// in how databases are locked is a change of this file alone.

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "base/error.h"
#include "engine/storage/service.h"
#include "server/ndjson_import.h"

namespace korvane::server {

// The database's write access: held around one write transaction.
inline std::unique_lock<RwLock> lockForWrite(storage::Service& service) {
  return std::unique_lock<RwLock>(service.lock());
}
// The database's read access: held for the whole of a read.
inline std::shared_lock<RwLock> lockForRead(storage::Service& service) {
  return std::shared_lock<RwLock>(service.lock());
}

// Held for the whole of a read (a listing, an export).
class ServiceReadAccess {
 public:
  explicit ServiceReadAccess(std::shared_ptr<storage::Service> service)
      : service_(std::move(service)), lock_(lockForRead(*service_)) {}
  storage::Service& service() { return *service_; }
  // EnvClosed once the database has been deleted (its store is closed).
  Result<void> check() const {
    if (service_->deleted()) return fail(Error::EnvClosed);
    return {};
  }

 private:
  std::shared_ptr<storage::Service> service_;
  std::shared_lock<RwLock> lock_;
};

// Held around one write (a user change, an index registration).
class ServiceWriteAccess {
 public:
  explicit ServiceWriteAccess(std::shared_ptr<storage::Service> service)
      : service_(std::move(service)), lock_(lockForWrite(*service_)) {}
  storage::Service& service() { return *service_; }
  Result<void> check() const {
    if (service_->deleted()) return fail(Error::EnvClosed);
    return {};
  }

 private:
  std::shared_ptr<storage::Service> service_;
  std::unique_lock<RwLock> lock_;
};

// The lock the NDJSON import takes around each of its write transactions.
class ServiceWriteLock final : public NdjsonWriteLock {
 public:
  explicit ServiceWriteLock(storage::Service& service) : service_(service) {}
  void lock() override { lock_ = lockForWrite(service_); }
  void unlock() override { lock_ = {}; }

 private:
  storage::Service& service_;
  std::unique_lock<RwLock> lock_;
};

}  // namespace korvane::server
