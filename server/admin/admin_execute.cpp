/*
 * Turns a command text into a typed command and hands it to the handler family for its kind.
 * Parsing comes first, and a text that fails it is answered here without reaching a handler. The
 * registry and the writer travel together in one AdminRun, which lives on the stack for the length
 * of the call.
 */
#include "server/admin/admin_execute.h"

#include <new>

#include "base/log.h"
#include "server/admin/admin_command.h"
#include "server/admin/admin_handlers.h"
#include "server/admin/admin_reply.h"

namespace korvane::server::admin {

namespace {

Result<void> run(AdminRun& run, const AdminCommand& command) {
  switch (command.kind) {
    case AdminCommandKind::kAddDatabase:
    case AdminCommandKind::kDeleteDatabase:
    case AdminCommandKind::kListDatabases: return runDatabaseCommand(run, command);
    case AdminCommandKind::kAddUser:
    case AdminCommandKind::kDeleteUser:
    case AdminCommandKind::kListUsers:
    case AdminCommandKind::kListLabels:
    case AdminCommandKind::kListVertexLabels:
    case AdminCommandKind::kListIndexes: return runCatalogCommand(run, command);
    case AdminCommandKind::kAddIndex:
    case AdminCommandKind::kDeleteIndex: return runIndexCommand(run, command);
    case AdminCommandKind::kExportFile:
    case AdminCommandKind::kImportNdjson:
    case AdminCommandKind::kImportFile: return runExchangeCommand(run, command);
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a new kind. A value outside the enumeration ends here.
  return fail(Error::Unexpected);
}

}  // namespace

Result<void> executeAdminCommand(storage::Registry& registry, std::string_view payload,
                                 wire::ResultChunkWriter& writer) {
  try {
    auto command = parseAdminCommand(payload);
    if (!command) {
      // Only the length: the text may hold a password, even one that did not parse.
      log::error(kAdminScope, "Failed to parse admin command: error.", errorName(command.error()),
                 " (", payload.size(), ")");
      return sendAdminError(writer, "Invalid admin command JSON");
    }
    AdminRun context{registry, writer};
    return run(context, *command);
  } catch (const std::bad_alloc&) {
    // Covers parsing and the handlers alike, so running out of memory reaches the caller as an
    // ordinary error instead of an exception.
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::server::admin
