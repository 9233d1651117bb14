#include "access/database_folders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <new>

#include "access/local_engine.h"
#include "base/json_text.h"
#include "base/posix.h"
#include "engine/storage/database_files.h"
#include "engine/storage/database_name.h"
#include "engine/storage/open_options.h"
#include "engine/storage/registry.h"
#include "engine/storage/storage_types.h"
#include "engine/storage/store_open.h"
#include "engine/storage/wal_file.h"

namespace korvane::access {
namespace {

constexpr int kDone = 0;
constexpr int kNoSuchUser = 1;
constexpr int kBadName = -1;
constexpr int kCreateFailed = -2;
constexpr int kOpenFailed = -3;
constexpr int kUserRefused = -5;
constexpr int kDeleteFailed = -8;

// The database folder of a checked name, joined with one separator.
Result<std::string> databaseFolder(std::string_view dataFolder, std::string_view name) {
  KORVANE_TRY_VOID(storage::checkDatabaseName(name));
  if (dataFolder.empty()) return fail(Error::BadPathName);
  std::string folder(dataFolder);
  if (folder.back() != '/') folder += '/';
  folder += name;
  return folder;
}

bool isDirectory(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool holdsDatabase(const std::string& folder) {
  struct stat info{};
  return ::stat((folder + "/data.mdb").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Creates the folder with its missing parents; an existing folder is accepted, an
// existing file of another kind is not.
bool makeFolder(const std::string& folder) {
  if (!createFolders(folder)) return false;
  return isDirectory(folder);
}

}  // namespace

Result<std::unique_ptr<storage::StorageBackend>> openStoreAt(
    std::string_view folder, std::shared_ptr<storage::FolderClaim> claim) {
  storage::OpenOptions options;
  options.folder = std::string(folder);
  options.mapSize = kFolderMapSize;
  // A folder an environment of this process holds open is refused before anything
  // touches its lock file (DatabaseAlreadyOpen).
  if (!claim) {
    auto taken = storage::FolderClaim::take(folder);
    if (!taken) return fail(taken.error());
    claim = std::make_shared<storage::FolderClaim>(std::move(*taken));
  }
  options.claim = std::move(claim);
  // LMDB crashes rather than fails on a data file cut short or a lock file the disk
  // cannot back: both are checked first, as every open of the engine does.
  KORVANE_TRY_VOID(storage::checkDataFile(folder, *options.claim));
  KORVANE_TRY_VOID(
      storage::prepareLockFile(folder, storage::kLmdbDefaultReaderSlots, *options.claim));
  if (holdsDatabase(options.folder)) {
    auto layout = storage::probeCheckedLayout(folder, *options.claim);
    if (!layout) return fail(layout.error());
    if (!*layout) return fail(Error::StorageFormatUnknown);
    if (**layout == storage::StorageLayout::kLayoutA) return storage::openLayoutA(options);
  }
  return storage::openLayoutB(options);
}

int createDatabaseAt(std::string_view dataFolder, std::string_view name) {
  try {
    auto folder = databaseFolder(dataFolder, name);
    if (!folder) return kBadName;
    if (!makeFolder(*folder)) return kCreateFailed;
    auto store = openStoreAt(*folder);
    if (!store) return kOpenFailed;
    (*store)->close();
    return kDone;
  } catch (const std::bad_alloc&) {
    return kOpenFailed;
  }
}

int dropDatabaseAt(std::string_view dataFolder, std::string_view name) {
  try {
    auto folder = databaseFolder(dataFolder, name);
    if (!folder) return kBadName;
    if (!holdsDatabase(*folder)) return kOpenFailed;
    // Held until the files are gone: no environment of this process opens the
    // database meanwhile.
    auto claim = storage::FolderClaim::take(*folder);
    if (!claim) return kOpenFailed;
    auto held = std::make_shared<storage::FolderClaim>(std::move(*claim));
    {
      auto store = openStoreAt(*folder, held);
      if (!store) return kOpenFailed;
      (*store)->close();
    }
    // The Registry's deletion removes a database's own files and nothing else.
    auto registry = storage::Registry::init(dataFolder, kFolderMapSize, std::nullopt);
    if (!registry) return kDeleteFailed;
    auto deleted = (*registry)->deleteDatabase(name);
    return deleted ? kDone : kDeleteFailed;
  } catch (const std::bad_alloc&) {
    return kDeleteFailed;
  }
}

int addUserAt(std::string_view dataFolder, std::string_view name, std::string_view user,
              std::string_view password, std::uint32_t capabilities) {
  try {
    auto folder = databaseFolder(dataFolder, name);
    if (!folder) return kBadName;
    if (!makeFolder(*folder)) return kCreateFailed;
    auto store = openStoreAt(*folder);
    if (!store) return kOpenFailed;
    auto added = (*store)->addUser(user, password, capabilities);
    (*store)->close();
    return added ? kDone : kUserRefused;
  } catch (const std::bad_alloc&) {
    return kUserRefused;
  }
}

int deleteUserAt(std::string_view dataFolder, std::string_view name, std::string_view user) {
  try {
    auto folder = databaseFolder(dataFolder, name);
    if (!folder) return kBadName;
    // A folder without a database has no users; nothing is created to find that out.
    if (!holdsDatabase(*folder)) return kOpenFailed;
    auto store = openStoreAt(*folder);
    if (!store) return kOpenFailed;
    auto deleted = (*store)->deleteUser(user);
    (*store)->close();
    if (!deleted) return kUserRefused;
    return *deleted ? kDone : kNoSuchUser;
  } catch (const std::bad_alloc&) {
    return kUserRefused;
  }
}

Result<std::string> listDatabaseFolders(std::string_view dataFolder) {
  const std::string path(dataFolder);
  DIR* listing = ::opendir(path.c_str());
  if (listing == nullptr) return fail(errorFromFileErrno(errno));
  std::string out = "[";
  bool first = true;
  try {
    while (dirent* entry = ::readdir(listing)) {
      const std::string_view entryName = entry->d_name;
      if (entryName == "." || entryName == "..") continue;
      if (!isDirectory(path + "/" + std::string(entryName))) continue;
      if (!first) out += ',';
      first = false;
      appendJsonString(out, entryName);
    }
  } catch (const std::bad_alloc&) {
    ::closedir(listing);
    return fail(Error::OutOfMemory);
  }
  ::closedir(listing);
  out += ']';
  return out;
}

}  // namespace korvane::access
