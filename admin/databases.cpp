// add and delete with --db: provisioning and dropping a database folder.

#include <filesystem>
#include <system_error>

#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "cli/layout_format.h"
#include "engine/storage/wal_file.h"

namespace korvane::admin {
namespace {

// Three outcomes reach the caller: an error when the text does not parse, an empty optional when
// no layout was given, or the chosen layout. The empty case leaves the default to the caller.
Result<std::optional<storage::StorageLayout>> layoutOption(AdminContext& ctx) {
  if (!ctx.options.layout) return std::nullopt;
  auto parsed = cli::parseLayoutFormat(*ctx.options.layout,
                                       [&](std::string_view text) { ctx.io.writeErr(text); });
  if (!parsed) return fail(parsed.error());
  return *parsed == cli::kLayoutFormatA ? storage::StorageLayout::kLayoutA
                                        : storage::StorageLayout::kLayoutB;
}

}  // namespace

Result<void> runDatabaseCommand(AdminContext& ctx) {
  const AdminOptions& o = ctx.options;
  // Parsed ahead of the command itself, so a bad layout value fails a delete too, before any
  // folder is touched.
  auto layout = layoutOption(ctx);
  if (!layout) return fail(layout.error());
  const std::string dataDir = ctx.dataDir();
  const std::string& name = *o.db;
  auto folder = databaseFolder(dataDir, name);
  if (!folder) return fail(folder.error());

  // An index option turns the command into work on one index. Testing it first means that delete
  // with an index name is refused here and cannot fall through to the branch that drops the whole
  // database.
  if (o.index) {
    if (o.command != "add") {
      log::error(kAdminScope, "Command '", o.command,
                 "' is not supported for index modifications.");
      return fail(Error::UnsupportedCommand);
    }
    return runAddIndex(ctx);
  }
  if (o.command == "add") {
    auto detected = detectDatabase(*folder);
    if (!detected) return fail(detected.error());
    {
      // The braces close the database, and the registry with it, before success is logged.
      auto db = openDatabase({.dataDir = dataDir,
                              .name = name,
                              .mapSize = kDefaultMapSize,
                              .access = Access::kWrite,
                              .create = true,
                              .newLayout = layout->value_or(storage::StorageLayout::kLayoutB),
                              .force = o.force});
      if (!db) return fail(db.error());
    }
    log::info(kAdminScope, "Successfully provisioned and mounted new database namespace folder '",
              name, "'");
    return {};
  }
  if (o.command == "delete") {
    auto detected = detectDatabase(*folder);
    if (!detected) return fail(detected.error());
    // This test comes before the lock is taken, because locking puts a new lock file into a folder
    // that has none.
    if (!*detected) {
      log::error(kAdminScope, "no database '", name, "' in '", dataDir, "'");
      return fail(Error::DatabaseNotFound);
    }
    // A database another process has open is never deleted, --force or not: that
    // process would go on acknowledging writes into files that are gone. The lock is
    // held while the files go, so no server opens the database meanwhile.
    auto lock = lockEnvironment(*folder, name);
    if (!lock) return fail(lock.error());
    auto registry = storage::Registry::init(dataDir, kDefaultMapSize, std::nullopt);
    if (!registry) return fail(registry.error());
    // The result is kept and checked only after deinit, so the registry is shut down when the
    // deletion fails as well.
    auto deleted = (*registry)->deleteDatabase(name);
    (*registry)->deinit();
    if (!deleted) return fail(deleted.error());
    log::info(kAdminScope, "Successfully dropped database namespace folder '", name,
              "' completely from storage disk");
    return {};
  }
  // Any command other than add or delete ends here, with nothing opened.
  log::error(kAdminScope, o.command,
             " requires a target. Use --user <username> or --db <database>");
  return fail(Error::MissingTarget);
}

}  // namespace korvane::admin
