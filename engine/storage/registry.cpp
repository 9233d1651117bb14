#include "engine/storage/registry.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "base/posix.h"
#include "engine/storage/database_name.h"
#include "engine/storage/store_open.h"
#include "engine/storage/user_records.h"
#include "engine/storage/wal.h"

namespace korvane::storage {

namespace {

// Files a database folder may hold; deletion removes these and nothing else.
constexpr const char* kDatabaseFiles[] = {"data.mdb", "lock.mdb", "wal.log", "map_size.lock"};

// DirNotEmpty (logged with the first such entry) when `folder` holds anything but a
// database's own files; a missing folder holds nothing.
Result<void> checkOnlyDatabaseFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return fail(Error::AccessDenied);
  }
  Result<void> result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = fail(Error::InputOutput);
      break;
    }
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (std::find(std::begin(kDatabaseFiles), std::end(kDatabaseFiles), entryName) !=
        std::end(kDatabaseFiles)) {
      continue;
    }
    log::warn("registry", "deleteDatabase: '", folder, "' holds '", entryName,
              "', which is not a database file; nothing was removed");
    result = fail(Error::DirNotEmpty);
    break;
  }
  ::closedir(dir);
  return result;
}

}  // namespace

Result<WalHandle> openStoreWal(GraphStore& graph, std::string_view folder) {
  auto wal = openWalForStore(graph, folder);
  if (!wal) return fail(wal.error());
  return WalHandle(wal->release(), [](Wal* w) { delete w; });
}

Result<std::unique_ptr<Registry>> Registry::init(std::string_view dataFolder,
                                                 std::uint64_t defaultMapSize,
                                                 std::optional<std::int32_t> pageSize) {
  KORVANE_TRY_VOID(createFolder(dataFolder));
  std::unique_ptr<Registry> registry(new Registry());
  registry->dataFolder_ = std::string(dataFolder);
  registry->defaultMapSize = defaultMapSize;
  registry->pageSize = pageSize;
  registry->openLayoutB = &storage::openLayoutB;
  registry->openLayoutA = &storage::openLayoutA;
  registry->openWal = &openStoreWal;
  return registry;
}

Registry::~Registry() { deinit(); }

std::string Registry::folderFor(std::string_view name) const {
  std::string path = dataFolder_;
  path += '/';
  path += name;
  return path;
}

std::string_view Registry::nameOf(std::string_view path) const {
  return path.substr(std::min(path.size(), dataFolder_.size() + 1));
}

std::size_t Registry::openDatabaseCount() {
  std::shared_lock lock(lock_);
  return stores_.size();
}

Result<void> Registry::checkNotDeletingLocked(std::string_view name) const {
  if (deleting_.contains(name)) return fail(Error::EnvClosed);
  return {};
}

Result<bool> Registry::existsLocked(std::string_view name, std::string_view path) {
  if (services_.contains(name) || stores_.contains(path)) return true;
  const std::string dataFile = std::string(path) + "/data.mdb";
  if (::access(dataFile.c_str(), F_OK) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(errorFromFileErrno(errno));
}

Result<std::size_t> Registry::countDatabasesLocked() {
  DIR* dir = ::opendir(dataFolder_.c_str());
  if (dir == nullptr) return fail(errorFromFileErrno(errno));
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!checkDatabaseName(name) || name == "." || name == "..") continue;
    const std::string dataFile = folderFor(name) + "/data.mdb";
    if (::access(dataFile.c_str(), F_OK) == 0) ++count;
  }
  ::closedir(dir);
  return count;
}

Result<void> Registry::makeRoomLocked() {
  while (maxOpenDatabases != 0 && stores_.size() >= maxOpenDatabases) {
    // The least recently used store that nothing outside the Registry holds.
    auto victim = stores_.end();
    std::shared_ptr<Service>* victimService = nullptr;
    std::int64_t victimUse = 0;
    for (auto it = stores_.begin(); it != stores_.end(); ++it) {
      std::shared_ptr<Service>* service = nullptr;
      if (auto found = services_.find(nameOf(it->first)); found != services_.end()) {
        service = &found->second;
      }
      // The cache's reference, and the Service's when there is one.
      const long held = service ? 2 : 1;
      if (it->second.backend.use_count() != held) continue;
      if (service && service->use_count() != 1) continue;
      std::int64_t used = it->second.lastUse->load(std::memory_order_relaxed);
      if (service) used = std::max(used, (*service)->lastUse());
      if (victim == stores_.end() || used < victimUse) {
        victim = it;
        victimService = service;
        victimUse = used;
      }
    }
    if (victim == stores_.end()) {
      log::warn("registry", "cannot open another database: all ", stores_.size(),
                " open databases are in use (cap ", maxOpenDatabases, ")");
      return fail(Error::TooManyOpenDatabases);
    }
    const std::string name(nameOf(victim->first));
    if (victimService) {
      // A transaction begun through a plain reference still counts as use.
      if (!(*victimService)->tryShutDown()) {
        victim->second.lastUse->store(monotonicNanos(), std::memory_order_relaxed);
        log::warn("registry", "cannot open another database: all ", stores_.size(),
                  " open databases are in use (cap ", maxOpenDatabases, ")");
        return fail(Error::TooManyOpenDatabases);
      }
      services_.erase(std::string(name));
    }
    victim->second.backend->close();
    stores_.erase(victim);
    log::info("registry", "Closed idle database '", name, "' to stay within ", maxOpenDatabases,
              " open databases");
  }
  return {};
}

Result<std::shared_ptr<Service>> Registry::openExistingDatabase(std::string_view name) {
  return initDatabase(name, std::nullopt, OpenMode::kExistingOnly);
}

Result<std::shared_ptr<Service>> Registry::initDatabase(std::string_view name,
                                                        std::optional<std::uint64_t> mapSize,
                                                        OpenMode mode) {
  KORVANE_TRY_VOID(checkDatabaseName(name));
  log::debug("registry", "Thread attempting to init database: ", name);
  std::unique_lock lock(lock_);
  if (auto it = services_.find(name); it != services_.end()) return it->second;
  KORVANE_TRY_VOID(checkNotDeletingLocked(name));

  std::string path = folderFor(name);
  // A standby's databases come from its leader only.
  const bool mustExist =
      readOnly || mode == OpenMode::kExistingOnly || (mode == OpenMode::kCreate && standby());
  if (mustExist || maxDatabases != 0) {
    auto exists = existsLocked(name, path);
    if (!exists) return fail(exists.error());
    if (!*exists) {
      if (mustExist) return fail(Error::DatabaseNotFound);
      auto count = countDatabasesLocked();
      if (!count) return fail(count.error());
      if (*count >= maxDatabases) {
        log::warn("registry", "database '", name, "' not created: the data folder holds ", *count,
                  " databases, the limit");
        return fail(Error::TooManyDatabases);
      }
    }
  }
  log::debug("registry", "Initializing db_path: ", path);
  if (!readOnly) KORVANE_TRY_VOID(createFolder(path));

  auto cached = stores_.find(path);
  if (cached == stores_.end()) {
    KORVANE_TRY_VOID(makeRoomLocked());
  } else {
    cached->second.lastUse->store(monotonicNanos(), std::memory_order_relaxed);
  }
  auto backend = openStore(*this, path, mapSize.value_or(defaultMapSize));
  if (!backend) return fail(backend.error());
  auto service = std::make_shared<Service>(*backend, standby());

  if (readOnly) {
    // The log belongs to whoever writes the database; replaying or cutting it would
    // write the files.
  } else if (noWal) {
    log::warn("registry", "WAL disabled (--no-wal): crash durability off for database '", name,
              "'");
  } else if (openWal) {
    auto wal = openWal(service->graph(), path);
    if (!wal) {
      service->deinit();
      return fail(wal.error());
    }
    service->attachWal(std::move(*wal));
  }
  if (!standby() && !readOnly) {
    if (auto finished = service->backend().finishInterruptedWork(); !finished) {
      service->deinit();
      return fail(finished.error());
    }
  }

  services_.emplace(std::string(name), service);
  if (onOpenHook) onOpenHook(name, *service);
  return service;
}

Result<std::shared_ptr<StorageBackend>> Registry::getStore(std::string_view folderPath) {
  // Only folders of this Registry's databases: the data folder joined with a name.
  if (folderPath.size() <= dataFolder_.size() + 1 || !folderPath.starts_with(dataFolder_) ||
      folderPath[dataFolder_.size()] != '/') {
    return fail(Error::BadPathName);
  }
  const std::string_view name = nameOf(folderPath);
  KORVANE_TRY_VOID(checkDatabaseName(name));
  {
    std::shared_lock lock(lock_);
    if (auto it = stores_.find(folderPath); it != stores_.end()) {
      it->second.lastUse->store(monotonicNanos(), std::memory_order_relaxed);
      return it->second.backend;
    }
  }
  std::unique_lock lock(lock_);
  if (auto it = stores_.find(folderPath); it != stores_.end()) return it->second.backend;
  KORVANE_TRY_VOID(checkNotDeletingLocked(name));
  KORVANE_TRY_VOID(makeRoomLocked());
  return openStore(*this, folderPath, std::nullopt);
}

Result<std::shared_ptr<Service>> Registry::lookup(std::string_view name) {
  KORVANE_TRY_VOID(checkDatabaseName(name));
  std::shared_lock lock(lock_);
  auto it = services_.find(name);
  if (it == services_.end()) return std::shared_ptr<Service>();
  return it->second;
}

Result<std::pair<std::shared_ptr<Service>, std::shared_ptr<StorageBackend>>>
Registry::takeForClosing(std::string_view name, const std::string& path) {
  std::unique_lock lock(lock_);
  KORVANE_TRY_VOID(checkNotDeletingLocked(name));
  std::pair<std::shared_ptr<Service>, std::shared_ptr<StorageBackend>> taken;
  if (auto it = services_.find(name); it != services_.end()) {
    taken.first = std::move(it->second);
    services_.erase(it);
  }
  if (auto it = stores_.find(path); it != stores_.end()) {
    taken.second = std::move(it->second.backend);
    stores_.erase(it);
  }
  deleting_.emplace(name);
  return taken;
}

void Registry::closeTaken(std::shared_ptr<Service> service, std::shared_ptr<StorageBackend> backend,
                          bool deleted) {
  if (service) service->shutDown(deleted);
  if (backend) {
    // User checks reach a store through getStore, outside any transaction, and hold
    // it only while they check: the store is not closed under them.
    const long ours = service ? 2 : 1;
    while (backend.use_count() > ours) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    backend->close();
  }
}

Result<bool> Registry::deleteDatabase(std::string_view name) {
  KORVANE_TRY_VOID(checkDatabaseName(name));
  std::string path = folderFor(name);
  // Only a database's own files are ever removed: a folder that holds anything else
  // keeps its database too, rather than lose the database and stay behind anyway.
  KORVANE_TRY_VOID(checkOnlyDatabaseFiles(path));
  auto taken = takeForClosing(name, path);
  if (!taken) return fail(taken.error());
  auto& [service, backend] = *taken;
  // Without the Registry's lock: other databases stay reachable while this one's
  // transactions finish.
  auto removed = [&]() -> Result<bool> {
    const bool wasOpen = service != nullptr || backend != nullptr;
    closeTaken(std::move(service), std::move(backend), /*deleted=*/true);

    // Only a database folder is removed, and only the files a database keeps there.
    std::string dataFile = path + "/data.mdb";
    if (::access(dataFile.c_str(), F_OK) != 0) {
      if (errno == ENOENT) return wasOpen;
      return fail(errorFromFileErrno(errno));
    }
    for (const char* file : kDatabaseFiles) {
      std::string filePath = path + "/" + file;
      if (::unlink(filePath.c_str()) != 0 && errno != ENOENT)
        return fail(errorFromFileErrno(errno));
    }
    // A folder that still holds files of someone else's is left in place.
    if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
      return fail(errorFromFileErrno(errno));
    }
    return true;
  }();
  std::unique_lock lock(lock_);
  deleting_.erase(std::string(name));
  return removed;
}

Result<std::shared_ptr<Service>> Registry::replaceDatabaseFile(std::string_view name,
                                                               std::string_view incomingFile) {
  KORVANE_TRY_VOID(checkDatabaseName(name));
  std::string path = folderFor(name);
  auto taken = takeForClosing(name, path);
  if (!taken) return fail(taken.error());
  auto& [service, backend] = *taken;
  auto replaced = [&]() -> Result<void> {
    closeTaken(std::move(service), std::move(backend), /*deleted=*/false);
    std::string dataFile = path + "/data.mdb";
    // Accounts belong to this server: the incoming copy takes over the ones the
    // database held here (and none from elsewhere).
    auto users = readUserRows(dataFile);
    if (!users) return fail(users.error());
    KORVANE_TRY_VOID(replaceUserRows(std::string(incomingFile), *users));
    if (::rename(std::string(incomingFile).c_str(), dataFile.c_str()) != 0) {
      return fail(errorFromFileErrno(errno));
    }
    for (const char* file : {"lock.mdb", "wal.log"}) {
      std::string filePath = path + "/" + file;
      if (::unlink(filePath.c_str()) != 0 && errno != ENOENT)
        return fail(errorFromFileErrno(errno));
    }
    return {};
  }();
  {
    std::unique_lock lock(lock_);
    deleting_.erase(std::string(name));
  }
  if (!replaced) return fail(replaced.error());
  return initDatabase(name);
}

void Registry::setOpenHook(OpenHook hook) {
  std::unique_lock lock(lock_);
  onOpenHook = std::move(hook);
}

void Registry::setStandby(bool standby) {
  standby_.store(standby, std::memory_order_release);
  std::shared_lock lock(lock_);
  for (auto& [name, service] : services_) service->setStandbyReadOnly(standby);
}

void Registry::forEachService(const std::function<void(std::string_view, Service&)>& fn) {
  std::shared_lock lock(lock_);
  for (auto& [name, service] : services_) fn(name, *service);
}

void Registry::deinit() {
  for (auto& [name, service] : services_) service->shutDown(/*deleted=*/false);
  services_.clear();
  for (auto& [path, entry] : stores_) entry.backend->close();
  stores_.clear();
}

Result<void> switchDatabase(SessionDatabase& session, std::string_view name, OpenMode mode) {
  if (session.service && session.name == name && !session.service->closed()) return {};
  if (!session.registry) return fail(Error::Unexpected);
  auto service = session.registry->lookup(name);
  if (!service) return fail(service.error());
  if (!*service) {
    service = session.registry->initDatabase(name, std::nullopt, mode);
    if (!service) return fail(service.error());
  }
  try {
    std::string copy(name);
    session.name = std::move(copy);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  session.service = std::move(*service);
  return {};
}

}  // namespace korvane::storage
