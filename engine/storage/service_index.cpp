/*
 * Takes the two policy refusals before it waits for write access, then counts and registers in one
 * write transaction, so no other writer can add an element between the check and the registration.
 */
#include "engine/storage/service_index.h"

namespace korvane::storage {

Result<void> registerServiceIndex(Service& service, std::string_view elementType,
                                  std::string_view label, std::string_view propertyKey,
                                  bool allowBackfill) {
  if (service.standbyReadOnly()) return fail(Error::StandbyReadOnly);
  if (service.writeExclusive()) return fail(Error::PolicyReadOnly);

  auto txn = service.beginWriteAccess();
  if (!txn) return fail(txn.error());
  GraphStore& graph = txn->graph();

  if (!allowBackfill) {
    auto registered = graph.hasPropertyIndex(txn->txn(), elementType, label, propertyKey);
    if (!registered) return fail(registered.error());
    if (!*registered) {
      auto count =
          elementType == "edge" ? graph.edgeCount(txn->txn()) : graph.vertexCount(txn->txn());
      if (!count) return fail(count.error());
      // A count of 0 passes even without allowBackfill: with no element to fill from, registering
      // cannot hold up the writers for long.
      if (*count > 0) return fail(Error::IndexBackfillRequired);
    }
  }
  KORVANE_TRY_VOID(graph.registerIndex(txn->txn(), elementType, label, propertyKey));
  return txn->commit();
}

}  // namespace korvane::storage
