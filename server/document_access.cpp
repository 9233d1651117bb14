#include "server/document_access.h"

#include <utility>

#include "base/clock.h"

namespace korvane::server {

namespace {

// What a document request may wait for a reader ticket or the writer ahead: as long
// as a traversal may run by default.
constexpr std::uint64_t kWaitMillis = 30000;

storage::Deadline waitDeadline() { return storage::deadlineAfter(monotonicMillis(), kWaitMillis); }

}  // namespace

Result<DocumentRead> DocumentRead::begin(storage::Service& service) {
  auto access = service.beginReadAccess(waitDeadline());
  if (!access) return fail(access.error());
  return DocumentRead(std::move(*access));
}

Result<DocumentWrite> DocumentWrite::begin(storage::Service& service) {
  auto access = service.beginWriteAccess(waitDeadline());
  if (!access) return fail(access.error());
  return DocumentWrite(std::move(*access));
}

Result<void> DocumentWrite::commit() {
  auto committed = access_->commit();
  access_.reset();
  return committed;
}

}  // namespace korvane::server
