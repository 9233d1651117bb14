// backup, compact and copy (one operation under three names) and restore.

#include <sys/stat.h>

#include "admin/backup_set.h"
#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "base/log.h"
#include "base/output_file.h"

namespace korvane::admin {
namespace {

bool fileExists(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

// The copy of `store` with a fresh log (and the source's map size file) in `folder`.
Result<void> writeBackupSet(storage::StorageBackend& store, std::string_view source,
                            storage::StorageLayout layout, const OutputFolder& folder) {
  // Every name the set will take is looked at before the first is written, so a
  // refused set leaves nothing behind.
  for (std::string_view name : {"wal.log", "map_size.lock"}) {
    KORVANE_TRY_VOID(checkOutputPath(folder, name, ExistingOutput::kReplace));
  }
  auto copied = copyDataFile(store, folder);
  if (!copied) {
    if (copied.error() == Error::PathAlreadyExists) {
      log::error(kAdminScope, "'", folder.path(), "' already holds a data.mdb");
      return fail(Error::LmdbCopyFailed);
    }
    return fail(copied.error());
  }
  copyMapSizeLock(source, folder);
  return writeFreshWal(folder, layout);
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
  // The set's folder is held open from here on: a link put in its place cannot
  // redirect the files written into it.
  auto folder = OutputFolder::open(destination, /*create=*/true);
  if (!folder) return fail(folder.error());
  // LMDB's compacting copy reads one snapshot in a read transaction of its own, so a
  // server may go on using the database meanwhile.
  auto store = openFolder(*source, **layout, mapSize);
  if (!store) return fail(store.error());
  auto written = writeBackupSet(**store, *source, **layout, *folder);
  (*store)->close();
  KORVANE_TRY_VOID(written);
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
  auto folder = OutputFolder::open(*target, /*create=*/true);
  if (!folder) return fail(folder.error());
  const std::uint64_t mapSize = readMapSizeLock(backup, ctx.mapSize);
  {
    auto store = openFolder(backup, **layout, mapSize);
    if (!store) return fail(store.error());
    // Always a fresh log: an old log replayed onto restored data would corrupt it.
    auto written = writeBackupSet(**store, backup, **layout, *folder);
    (*store)->close();
    KORVANE_TRY_VOID(written);
  }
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
