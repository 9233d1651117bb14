/*
 * Adds a property index within one write transaction. The refusals that need no data come first;
 * the index lookup, the element count and the registration then share write->txn(), so the count
 * still holds when the index is registered. The final commit makes the change last.
 */
#include "server/service_index.h"

#include "server/document_access.h"

namespace korvane::server {

Result<void> registerServiceIndex(storage::Service& service, bool checkWriteExclusive,
                                  std::string_view elementType, std::string_view label,
                                  std::string_view propertyKey, bool allowBackfill) {
  if (service.standbyReadOnly()) return fail(Error::StandbyReadOnly);
  if (checkWriteExclusive && service.writeExclusive()) return fail(Error::PolicyReadOnly);
  auto write = DocumentWrite::begin(service);
  if (!write) return fail(write.error());
  storage::GraphStore& graph = write->graph();
  if (!allowBackfill) {
    auto present = graph.hasPropertyIndex(write->txn(), elementType, label, propertyKey);
    if (!present) return fail(present.error());
    // An index already present skips the count, so repeating a request on a filled database is not
    // refused.
    if (!*present) {
      auto count =
          elementType == "edge" ? graph.edgeCount(write->txn()) : graph.vertexCount(write->txn());
      if (!count) return fail(count.error());
      if (*count != 0) return fail(Error::IndexBackfillRequired);
    }
  }
  KORVANE_TRY_VOID(graph.registerIndex(write->txn(), elementType, label, propertyKey));
  return write->commit();
}

}  // namespace korvane::server
