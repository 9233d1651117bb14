/*
 * Turns a data directory and a database name into an open database, and finds out whether another
 * process is using it. Use is judged by the lock LMDB holds on lock.mdb: environmentUser only asks
 * about it, refuseIfInUse turns the answer into a refusal or a warning, and lockEnvironment takes
 * the lock and hands it to the caller. The functions that look at or take that lock first take a
 * FolderClaim. openDatabase resolves the folder, does the in-use check for writers, sets up a
 * Registry and opens the service through it; OpenDatabase then takes these down in reverse.
 */
#include "admin/database_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "admin/admin_context.h"
#include "base/dassert.h"
#include "base/log.h"
#include "base/posix.h"
#include "engine/storage/database_name.h"
#include "engine/storage/store_open.h"
#include "engine/storage/wal_file.h"

namespace korvane::admin {

// "/data" and "/data/" with the name "a" both give "/data/a"; an empty dataDir gives just "a". The
// name is checked first, so a refused one never becomes part of a path.
Result<std::string> databaseFolder(std::string_view dataDir, std::string_view name) {
  KORVANE_TRY_VOID(storage::checkDatabaseName(name));
  std::string folder(dataDir);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += name;
  return folder;
}

Result<std::optional<storage::StorageLayout>> detectDatabase(std::string_view folder) {
  std::string dataFile = std::string(folder) + "/data.mdb";
  struct stat info{};
  if (::stat(dataFile.c_str(), &info) != 0) {
    // No file, or a path component that is not a directory, means there is no database here, which
    // is an answer and not an error. Other failures, such as denied permission, are reported.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return fail(errorFromFileErrno(errno));
  }
  auto layout = storage::detectLayout(folder);
  if (!layout) return fail(layout.error());
  return *layout;
}

std::optional<long> environmentUser(std::string_view folder, const storage::FolderClaim& claim) {
  KORVANE_DASSERT(claim.held());
  // LMDB keeps a shared lock on the first byte of "lock.mdb" for as long as a process
  // has the environment open; a write lock on it would conflict with any such holder.
  std::string lockFile = std::string(folder) + "/lock.mdb";
  // Closing any descriptor of a file drops all record locks the process has on it, so this must
  // not run for an environment that this same process has open. F_GETLK would not report the
  // process's own lock either.
  UniqueFd file(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  struct flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  std::optional<long> holder;
  // F_GETLK takes no lock. It sets l_type to F_UNLCK when nothing conflicts, and otherwise fills
  // in the conflicting lock with its owner's process id.
  if (::fcntl(file.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) holder = probe.l_pid;
  return holder;
}

// Only probes and keeps no lock for the caller; a command that must hold others off uses
// lockEnvironment.
Result<void> refuseIfInUse(std::string_view folder, std::string_view name, bool force) {
  auto claim = storage::FolderClaim::take(folder);
  if (!claim) {
    // No folder, no database in it, and no process that has one open.
    if (claim.error() == Error::FileNotFound || claim.error() == Error::NotDir) return {};
    return fail(claim.error());
  }
  auto holder = environmentUser(folder, *claim);
  if (!holder) return {};
  if (force) {
    log::warn(kAdminScope, "database '", name, "' is open in process ", *holder,
              "; writing anyway (--force)");
    return {};
  }
  log::error(kAdminScope, "database '", name, "' is open in process ", *holder,
             " (a running server?); stop it first or pass --force");
  return fail(Error::DatabaseInUse);
}

Result<EnvironmentLock> lockEnvironment(std::string_view folder, std::string_view name) {
  auto claim = storage::FolderClaim::take(folder);
  if (!claim) return fail(claim.error());
  const std::string lockFile = std::string(folder) + "/lock.mdb";
  // A write lock needs a descriptor open for writing, and O_CREAT lets a folder without a lock
  // file be locked too.
  UniqueFd file(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!file.valid()) return fail(fileError(errno, "open", lockFile));
  const int fd = file.get();
  struct flock exclusive{};
  exclusive.l_type = F_WRLCK;
  exclusive.l_whence = SEEK_SET;
  exclusive.l_start = 0;
  exclusive.l_len = 1;
  // F_SETLK does not wait. An interrupted call is tried again, EACCES and EAGAIN both mean that
  // another process holds a conflicting lock, and anything else is a real failure.
  while (::fcntl(fd, F_SETLK, &exclusive) != 0) {
    if (errno == EINTR) continue;
    if (errno != EACCES && errno != EAGAIN) return fail(errorFromFileErrno(errno));
    // The holder may have let go between the two calls, in which case the message shows "?" and
    // the command is still refused.
    const auto holder = environmentUser(folder, *claim);
    log::error(kAdminScope, "database '", name, "' is open in process ",
               holder ? std::to_string(*holder) : std::string("?"),
               " (a running server?); stop it first or use the server's delete_database");
    return fail(Error::DatabaseInUse);
  }
  // The lock lasts only as long as this descriptor stays open, so the result owns both the
  // descriptor and the claim, and the caller must keep it for the whole operation.
  return EnvironmentLock(std::move(*claim), std::move(file));
}

// The service goes before the registry it was opened through. The registry pointer is tested
// because a moved-from object no longer has one.
OpenDatabase::~OpenDatabase() {
  service_.reset();
  if (registry_) registry_->deinit();
}

Result<OpenDatabase> openDatabase(const DatabaseRequest& request) {
  auto folder = databaseFolder(request.dataDir, request.name);
  if (!folder) return fail(folder.error());
  // Only kWrite is held back by another process; readers and user commands may work beside a
  // running server.
  if (request.access == Access::kWrite) {
    KORVANE_TRY_VOID(refuseIfInUse(*folder, request.name, request.force));
  }
  if (!request.create) {
    // Only whether there is a data file: the open below checks it before any read,
    // and probes its layout.
    struct stat info{};
    const std::string dataFile = *folder + "/data.mdb";
    if (::stat(dataFile.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return fail(fileError(errno, "stat", dataFile));
      log::error(kAdminScope, "no database '", request.name, "' in '", request.dataDir, "'");
      return fail(Error::DatabaseNotFound);
    }
  }
  auto registry = storage::Registry::init(request.dataDir, request.mapSize, std::nullopt);
  if (!registry) return fail(registry.error());
  (*registry)->newDatabaseLayout = request.newLayout;
  // Readers and user commands leave the log alone: a server that has the database
  // open owns it. Readers open the environment read-only, so that nothing of theirs
  // reaches the data file.
  if (request.access != Access::kWrite) (*registry)->openWal = nullptr;
  (*registry)->readOnly = request.access == Access::kRead;
  // The registry's fields are set before this call because it opens the database by them. Without
  // create, the mode also keeps a missing database from being made.
  auto service = (*registry)->initDatabase(
      request.name, request.mapSize,
      request.create ? storage::OpenMode::kCreate : storage::OpenMode::kExistingOnly);
  if (!service) return fail(service.error());
  OpenDatabase opened(std::move(*registry), std::move(*service));
  opened.folder_ = std::move(*folder);
  return opened;
}

std::string_view layoutName(storage::StorageLayout layout) {
  return layout == storage::StorageLayout::kLayoutA ? "legacy_v2" : "layout_b_v3";
}

}  // namespace korvane::admin
