/*
 * Registers a property index in one write transaction and answers the command that asked for it.
 * runIndexCommand finds the database, calls registerServiceIndex and maps its result to a reply.
 * registerServiceIndex turns away a read-only database before it asks for write access, then
 * checks and registers inside the same transaction, so both see the same data.
 */
#include "server/admin_index.h"

#include "base/log.h"
#include "server/admin_handlers.h"
#include "server/admin_reply.h"
#include "server/admin_store_access.h"

namespace korvane::server {


Result<void> registerServiceIndex(storage::Service& service, std::string_view elementType,
                                  std::string_view label, std::string_view propertyKey,
                                  bool allowBackfill) {
  if (service.standbyReadOnly()) return fail(Error::StandbyReadOnly);
  if (service.writeExclusive()) return fail(Error::PolicyReadOnly);

  auto txn = service.beginWriteAccess();
  if (!txn) return fail(txn.error());
  storage::GraphStore& graph = txn->graph();

  // Without leave to backfill, a new index is accepted only while the store holds no element of
  // that kind. An index that is already registered skips the count.
  if (!allowBackfill) {
    auto registered = graph.hasPropertyIndex(txn->txn(), elementType, label, propertyKey);
    if (!registered) return fail(registered.error());
    if (!*registered) {
      // The count takes in every edge or every vertex, whatever its label. With 5 vertices, none
      // labelled "city", a vertex index on "city" is still refused; with 0 vertices and 5 edges it
      // passes.
      auto count =
          elementType == "edge" ? graph.edgeCount(txn->txn()) : graph.vertexCount(txn->txn());
      if (!count) return fail(count.error());
      if (*count > 0) return fail(Error::IndexBackfillRequired);
    }
  }
  KORVANE_TRY_VOID(graph.registerIndex(txn->txn(), elementType, label, propertyKey));
  return txn->commit();
}

Result<void> runIndexCommand(AdminRun& run, const AdminCommand& command) {
  const std::string& label = command.label.value();
  if (command.kind == AdminCommandKind::kDeleteIndex) {
    log::info(kAdminScope, "Delete index requested for: ", command.elementType, ".", label, ".",
              command.propertyKey, " (not implemented)");
    return sendAdminError(run.writer, "Delete index not yet implemented on Layout A or Layout B");
  }
  auto service = openExistingDatabase(run.registry, command.dbName);
  if (!service) return fail(service.error());
  if (!*service) return sendAdminError(run.writer, "Database not found");
  auto registered = registerServiceIndex(**service, command.elementType, label, command.propertyKey,
                                         command.allowBackfill);
  if (registered) return sendAdminOk(run.writer, "Index registered");
  if (registered.error() == Error::IndexBackfillRequired) {
    return sendAdminErrorCode(run.writer, "IndexBackfillRequired", kIndexBackfillMessage);
  }
  return fail(registered.error());
}

}  // namespace korvane::server
