#include "server/document/document_access.h"

#include <utility>

#include "base/clock.h"

namespace korvane::server::document {

namespace {

// What a document request may wait for a reader ticket or the writer ahead, and then
// spend on a lookup without an index: as long as a traversal may run by default.
constexpr std::uint64_t kWaitMillis = 30000;

storage::Deadline waitDeadline() { return storage::deadlineAfter(monotonicMillis(), kWaitMillis); }

}  // namespace

Result<DocumentRead> DocumentRead::begin(storage::Service& service) {
  const storage::Deadline deadline = waitDeadline();
  auto access = service.beginReadAccess(deadline);
  if (!access) return fail(access.error());
  return DocumentRead(std::move(*access), deadline);
}

Result<DocumentWrite> DocumentWrite::begin(storage::Service& service) {
  const storage::Deadline deadline = waitDeadline();
  auto access = service.beginWriteAccess(deadline);
  if (!access) return fail(access.error());
  return DocumentWrite(std::move(*access), deadline);
}

Result<void> DocumentWrite::commit() {
  auto committed = access_->commit();
  access_.reset();
  return committed;
}

}  // namespace korvane::server::document
