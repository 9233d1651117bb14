/*
 * Begins and commits the write transactions of a load, refusing a standby before any access is
 * requested.
 */
#include "import/write_access.h"

#include <utility>

namespace korvane::import {

Result<void> WriteTransaction::commit() {
  if (!access_) return fail(Error::Unexpected);
  auto committed = access_->commit();
  // Released whatever the outcome, so a second commit() fails with Unexpected.
  access_.reset();
  return committed;
}

Result<WriteTransaction> beginLoadWrite(storage::Service& service) {
  if (service.standbyReadOnly()) return fail(Error::StandbyReadOnly);
  auto access = service.beginWriteAccess();
  if (!access) return fail(access.error());
  WriteTransaction txn;
  txn.access_.emplace(std::move(*access));
  return txn;
}

}  // namespace korvane::import
