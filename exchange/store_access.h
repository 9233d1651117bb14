#pragma once
// How administration commands hold an open database while they work on it. Work done
// through the store's own operations (the user table, catalog listings), which open
// transactions of their own, holds the database open with a ServiceHold, so a
// deletion on another connection waits for it and it never touches a closed store.
// Transactions of the commands themselves go through the Service's access objects.
// Everything the commands need of that is here, so a change in how databases are
// locked is a change of this file alone.

#include <memory>
#include <optional>

#include "base/error.h"
#include "engine/storage/service.h"
#include "exchange/ndjson_import.h"

namespace korvane::exchange {

// A database held open for the length of one command.
class HeldService {
 public:
  static Result<HeldService> hold(std::shared_ptr<storage::Service> service) {
    auto held = service->hold();
    if (!held) return fail(held.error());
    return HeldService(std::move(service), std::move(*held));
  }
  storage::Service& service() { return *service_; }

 private:
  HeldService(std::shared_ptr<storage::Service> service, storage::ServiceHold hold)
      : service_(std::move(service)), hold_(std::move(hold)) {}
  std::shared_ptr<storage::Service> service_;
  storage::ServiceHold hold_;
};

// The NDJSON import's write transactions, each under the database's write access.
class ServiceTransactions final : public NdjsonTransactions {
 public:
  explicit ServiceTransactions(storage::Service& service) : service_(service) {}
  Result<storage::Transaction> begin() override {
    auto access = service_.beginWriteAccess();
    if (!access) return fail(access.error());
    access_.emplace(std::move(*access));
    return access_->txn();
  }
  Result<void> commit() override {
    if (!access_) return {};
    auto committed = access_->commit();
    access_.reset();
    return committed;
  }
  void abort() override { access_.reset(); }

 private:
  storage::Service& service_;
  std::optional<storage::TransactionAccess> access_;
};

}  // namespace korvane::exchange
