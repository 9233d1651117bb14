#pragma once
// The commands of korvanedb-admin, each run with the invocation's context after the
// entry settled the password, the confirmation and the map size. Each returns success
// or one named error; the lines it logs go to standard error with the scope "admin",
// listings and reports to standard output.

#include <cstdint>
#include <string_view>

#include "admin/admin_context.h"
#include "base/error.h"

namespace korvane::admin {

// Running servers.
Result<void> runShutdown(AdminContext& ctx);
Result<void> runShutdownListener(AdminContext& ctx, std::uint16_t port,
                                 std::string_view displayName);

// Users.
Result<void> runSeed(AdminContext& ctx);
Result<void> runAddUser(AdminContext& ctx);
Result<void> runUpdateUser(AdminContext& ctx);
Result<void> runDeleteUser(AdminContext& ctx);
Result<void> runListUsers(AdminContext& ctx);

// Databases: add, delete (and the refusals of update) with --db and without --user.
Result<void> runDatabaseCommand(AdminContext& ctx);

// Property indexes.
Result<void> runCreateIndex(AdminContext& ctx);
Result<void> runReindex(AdminContext& ctx);
Result<void> runReindexAll(AdminContext& ctx);
Result<void> runListIndexes(AdminContext& ctx);
// add --db --index: registers a vertex property index.
Result<void> runAddIndex(AdminContext& ctx);

// Backup sets.
Result<void> runBackup(AdminContext& ctx);
Result<void> runRestore(AdminContext& ctx);

// NDJSON.
Result<void> runExport(AdminContext& ctx);
Result<void> runImport(AdminContext& ctx);

Result<void> runPolicy(AdminContext& ctx);
Result<void> runStat(AdminContext& ctx);
Result<void> runCheck(AdminContext& ctx);

}  // namespace korvane::admin
