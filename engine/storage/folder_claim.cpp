/*
 * Keeps a process-wide set of device and inode pairs, where a successful insert is the claim.
 * `take` stats the folder and inserts its pair under the table's mutex; `release` erases it. Moves
 * hand over `held_`, so one object at a time answers for an entry.
 */
#include "engine/storage/folder_claim.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/log_scopes.h"
#include "base/posix.h"

namespace korvane::storage {

namespace {

struct ClaimTable {
  std::mutex lock;
  std::set<std::pair<dev_t, ino_t>> folders;
};

// One table for the whole process, made on first use and never destroyed, so that a
// store closed by a static destructor still finds it.
ClaimTable& claims() {
  static auto* table = new ClaimTable();
  return *table;
}

}  // namespace

FolderClaim::FolderClaim(FolderClaim&& other) noexcept
    : device_(other.device_), inode_(other.inode_), held_(std::exchange(other.held_, false)) {}

FolderClaim& FolderClaim::operator=(FolderClaim&& other) noexcept {
  if (this != &other) {
    // The folder held so far must leave the table here, or its entry would refuse every later
    // `take`.
    release();
    device_ = other.device_;
    inode_ = other.inode_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

Result<FolderClaim> FolderClaim::take(std::string_view folder) {
  const std::string path(folder);
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return fail(fileError(errno, "stat", path));
  FolderClaim claim;
  claim.device_ = info.st_dev;
  claim.inode_ = info.st_ino;
  ClaimTable& table = claims();
  bool inserted = false;
  try {
    std::lock_guard guard(table.lock);
    inserted = table.folders.emplace(info.st_dev, info.st_ino).second;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  if (!inserted) {
    log::error(log_scope::kLmdb, "database folder ", path,
               " is already open in this process; it is not opened a second time");
    return fail(Error::DatabaseAlreadyOpen);
  }
  // Set only after the insert: on a refusal `claim` is destroyed with `held_` false, leaving the
  // other holder's entry in place.
  claim.held_ = true;
  return claim;
}

void FolderClaim::release() {
  // A repeated call stops here, since a second erase could remove an entry that another claim has
  // inserted since.
  if (!std::exchange(held_, false)) return;
  ClaimTable& table = claims();
  std::lock_guard guard(table.lock);
  table.folders.erase({device_, inode_});
}

}  // namespace korvane::storage
