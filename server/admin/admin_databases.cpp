// add_database, delete_database and list_databases, and opening a database that
// exists on disk.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/log.h"
#include "base/posix.h"
#include "engine/storage/database_name.h"
#include "server/admin/admin_handlers.h"
#include "server/admin/admin_reply.h"

namespace korvane::server::admin {

namespace {

constexpr std::string_view kRegistryScope = "registry";

// An absent map_size is passed on as an empty optional, leaving the choice of size to the
// registry.
Result<void> addDatabase(AdminRun& run, const AdminCommand& command) {
  auto service = run.registry.initDatabase(command.dbName, command.mapSize);
  if (!service) return fail(service.error());
  return sendAdminOk(run.writer, "Database initialized");
}

// A failed deletion is answered to the client with a fixed message, and the error's name goes only
// to the log. The function itself then succeeds if that answer could be sent.
Result<void> deleteDatabase(AdminRun& run, const AdminCommand& command) {
  const std::string& name = command.dbName;
  auto deleted = run.registry.deleteDatabase(name);
  if (!deleted) {
    log::error(kAdminScope, "deleteDatabase '", name, "' failed: error.",
               errorName(deleted.error()));
    return sendAdminError(run.writer, "Failed to delete database");
  }
  log::info(kRegistryScope, "Database '", name, "' deleted.");
  return sendAdminOk(run.writer, "Database deleted");
}

// Forgets open databases whose folder was removed from outside. Only a folder that is
// really gone counts: any other failure to look at it (too many open files, a
// permission) leaves the database open.
void pruneRemovedDatabases(storage::Registry& registry) {
  std::vector<std::string> gone;
  // Names are only collected during the walk and deleted after it, so the registry does not change
  // while it is being iterated.
  registry.forEachService([&](std::string_view name, storage::Service&) {
    const std::string folder = registry.folderFor(name);
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 && errno == ENOENT) gone.emplace_back(name);
  });
  for (const std::string& name : gone) {
    // A deletion that fails is passed over without a log line, and the listing that called this
    // goes on.
    if (registry.deleteDatabase(name)) {
      log::info(kRegistryScope, "Pruned stale registry entry for '", name,
                "' (directory removed externally).");
    }
  }
}

// Lists the folders on disk, not the registry's open services, so a database that has not been
// opened appears too. Names come in the order readdir returns them, which is not sorted.
Result<void> listDatabases(AdminRun& run) {
  pruneRemovedDatabases(run.registry);
  const std::string& dataFolder = run.registry.dataFolder();
  DIR* dir = ::opendir(dataFolder.c_str());
  if (dir == nullptr) return fail(errorFromFileErrno(errno));
  std::string json = "[";
  bool first = true;
  Result<void> listed;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end;
    // clearing it before each call is what tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) listed = fail(errorFromFileErrno(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name.starts_with('.') || name == storage::kExchangeFolderName) continue;
    bool folder = entry->d_type == DT_DIR;
    // Some file systems do not report the entry type, so it is looked up here. Links are not
    // followed, which matches the DT_DIR test: a symbolic link to a folder is not listed either
    // way.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info{};
      folder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(info.st_mode);
    }
    if (!folder) continue;
    if (!first) json += ',';
    first = false;
    appendJsonString(json, name);
  }
  ::closedir(dir);
  // A read error is held until the directory has been closed, and the partial list is then
  // dropped.
  if (!listed) return fail(listed.error());
  json += ']';
  return sendAdminResult(run.writer, json);
}

}  // namespace

// Returns the service, a null pointer when the database does not exist, or an error when that
// could not be determined; callers must test for null before using the service.
Result<std::shared_ptr<storage::Service>> openExistingDatabase(storage::Registry& registry,
                                                               std::string_view name) {
  auto open = registry.lookup(name);
  if (!open) return fail(open.error());
  if (*open) return *open;
  const std::string dataFile = registry.folderFor(name) + "/data.mdb";
  // This check has to come before initDatabase, which would create a missing database. ENOTDIR,
  // where part of the path is a plain file, also counts as not existing, while a failure such as a
  // denied permission is reported as an error.
  if (::access(dataFile.c_str(), F_OK) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::shared_ptr<storage::Service>();
    return fail(errorFromFileErrno(errno));
  }
  return registry.initDatabase(name);
}

// Takes only the three database commands; any other kind is answered with Unexpected.
Result<void> runDatabaseCommand(AdminRun& run, const AdminCommand& command) {
  switch (command.kind) {
    case AdminCommandKind::kAddDatabase: return addDatabase(run, command);
    case AdminCommandKind::kDeleteDatabase: return deleteDatabase(run, command);
    case AdminCommandKind::kListDatabases: return listDatabases(run);
    default: return fail(Error::Unexpected);
  }
}

}  // namespace korvane::server::admin
