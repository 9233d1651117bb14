// backup, compact and copy (one operation under three names) and restore.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "admin/backup_set.h"
#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "base/log.h"
#include "base/posix.h"
#include "engine/storage/database_files.h"
#include "engine/storage/wal_file.h"

namespace korvane::admin {
namespace {

// Creates the folders of `path` that are missing, each 0700 whatever the umask (the
// ones that exist are left as they are).
Result<void> createFolders(const std::string& path) {
  std::string prefix;
  std::size_t at = 0;
  while (at != std::string::npos) {
    const std::size_t slash = path.find('/', at + 1);
    prefix = path.substr(0, slash);
    at = slash;
    if (prefix.empty() || prefix == "/" || prefix.back() == '/') continue;
    struct stat info{};
    if (::stat(prefix.c_str(), &info) == 0) continue;
    if (errno != ENOENT) return fail(errorFromFileErrno(errno));
    KORVANE_TRY_VOID(storage::createFolder(prefix));
  }
  return {};
}

bool fileExists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Result<void> runBackup(AdminContext& ctx) {
  const std::string dataDir = ctx.dataDir();
  const std::string& name = *ctx.options.db;
  const std::string& destination = *ctx.options.output;
  auto source = databaseFolder(dataDir, name);
  if (!source) return fail(source.error());
  const std::uint64_t mapSize = readMapSizeLock(*source, ctx.mapSize);
  auto layout = detectDatabase(*source);
  if (!layout) return fail(layout.error());
  if (!*layout) {
    log::error(kAdminScope, "no database '", name, "' in '", dataDir, "'");
    return fail(Error::DatabaseNotFound);
  }
  KORVANE_TRY_VOID(createFolders(destination));
  // LMDB's compacting copy reads one snapshot in a read transaction of its own, so a
  // server may go on using the database meanwhile.
  auto store = openFolder(*source, **layout, mapSize);
  if (!store) return fail(store.error());
  auto copied = (*store)->graph().compactCopy(destination);
  (*store)->close();
  if (!copied) {
    if (fileExists(destination + "/data.mdb")) {
      log::error(kAdminScope, "'", destination, "' already holds a data.mdb");
    }
    return fail(copied.error());
  }
  (void)storage::makeFilePrivate(destination + "/data.mdb");
  copyMapSizeLock(*source, destination);
  KORVANE_TRY_VOID(writeFreshWal(destination, **layout));
  log::info(kAdminScope, "backup: '", name, "' (", layoutName(**layout), ") backed up into '",
            destination, "'");
  return {};
}

Result<void> runRestore(AdminContext& ctx) {
  const std::string dataDir = ctx.dataDir();
  const std::string& name = *ctx.options.db;
  const std::string& backup = *ctx.options.file;
  auto layout = detectDatabase(backup);
  if (!layout) return fail(layout.error());
  if (!*layout) {
    log::error(kAdminScope, "'", backup, "' holds no backup (no data.mdb)");
    return fail(Error::InvalidBackup);
  }
  auto target = databaseFolder(dataDir, name);
  if (!target) return fail(target.error());
  // Nothing in a folder that holds a database is touched: its lock file may belong to
  // a running server, and a restore never overwrites.
  KORVANE_TRY_VOID(refuseIfInUse(*target, name, /*force=*/false));
  if (fileExists(*target + "/data.mdb")) {
    log::error(kAdminScope, "restore: '", *target,
               "' already holds a database; restore into a new name or delete it first");
    return fail(Error::LmdbCopyFailed);
  }
  KORVANE_TRY_VOID(createFolders(*target));
  const std::uint64_t mapSize = readMapSizeLock(backup, ctx.mapSize);
  {
    auto store = openFolder(backup, **layout, mapSize);
    if (!store) return fail(store.error());
    auto copied = (*store)->graph().compactCopy(*target);
    (*store)->close();
    if (!copied) return fail(copied.error());
  }
  (void)storage::makeFilePrivate(*target + "/data.mdb");
  copyMapSizeLock(backup, *target);
  // Always a fresh log: an old log replayed onto restored data would corrupt it.
  KORVANE_TRY_VOID(writeFreshWal(*target, **layout));
  {
    auto opened = openDatabase({.dataDir = dataDir,
                                .name = name,
                                .mapSize = mapSize,
                                .access = Access::kWrite,
                                .create = false});
    if (!opened) return fail(opened.error());
  }
  log::info(kAdminScope, "restore: '", name, "' (", layoutName(**layout), ") restored from '",
            backup, "' into '", *target, "'");
  return {};
}

}  // namespace korvane::admin
