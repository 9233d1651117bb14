/*
 * Answers an index command with one reply, or hands an error back to the caller. A registration
 * looks up the database, passes the command's fields to registerServiceIndex and turns the outcome
 * into a reply: a missing database and a needed backfill become error documents, other errors are
 * returned without one.
 */
#include "server/admin/admin_index.h"

#include "base/log.h"
#include "exchange/store_access.h"
#include "server/admin/admin_handlers.h"
#include "server/admin/admin_reply.h"

namespace korvane::server::admin {

using exchange::HeldService;

Result<void> runIndexCommand(AdminRun& run, const AdminCommand& command) {
  const std::string& label = command.label.value();
  if (command.kind == AdminCommandKind::kDeleteIndex) {
    log::info(kAdminScope, "Delete index requested for: ", command.elementType, ".", label, ".",
              command.propertyKey, " (not implemented)");
    return sendAdminError(run.writer, "Delete index not yet implemented on Layout A or Layout B");
  }
  auto service = openExistingDatabase(run.registry, command.dbName);
  // Two levels are tested: a lookup that failed is returned as an error, one that found nothing is
  // answered to the client.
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

}  // namespace korvane::server::admin
