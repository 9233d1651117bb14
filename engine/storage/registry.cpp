#include "engine/storage/registry.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "base/log.h"
#include "engine/storage/database_name.h"
#include "engine/storage/store_open.h"
#include "engine/storage/wal.h"

namespace korvane::storage {

namespace {

// Files a database folder may hold; deletion removes these and nothing else.
constexpr const char* kDatabaseFiles[] = {"data.mdb", "lock.mdb", "wal.log", "map_size.lock"};

Error removeError(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return Error::AccessDenied;
    default: return Error::InputOutput;
  }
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

Result<std::shared_ptr<Service>> Registry::initDatabase(std::string_view name,
                                                        std::optional<std::uint64_t> mapSize) {
  KORVANE_TRY_VOID(checkDatabaseName(name));
  log::debug("registry", "Thread attempting to init database: ", name);
  std::unique_lock lock(lock_);
  if (auto it = services_.find(name); it != services_.end()) return it->second;

  std::string path = folderFor(name);
  log::debug("registry", "Initializing db_path: ", path);
  KORVANE_TRY_VOID(createFolder(path));

  auto backend = openStore(*this, path, mapSize.value_or(defaultMapSize));
  if (!backend) return fail(backend.error());
  auto service = std::make_shared<Service>(*backend, standby());

  if (noWal) {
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
  KORVANE_TRY_VOID(checkDatabaseName(folderPath.substr(dataFolder_.size() + 1)));
  {
    std::shared_lock lock(lock_);
    if (auto it = stores_.find(folderPath); it != stores_.end()) return it->second;
  }
  std::unique_lock lock(lock_);
  return openStore(*this, folderPath, std::nullopt);
}

Result<std::shared_ptr<Service>> Registry::lookup(std::string_view name) {
  KORVANE_TRY_VOID(checkDatabaseName(name));
  std::shared_lock lock(lock_);
  auto it = services_.find(name);
  if (it == services_.end()) return std::shared_ptr<Service>();
  return it->second;
}

Result<bool> Registry::deleteDatabase(std::string_view name) {
  KORVANE_TRY_VOID(checkDatabaseName(name));
  std::unique_lock lock(lock_);
  std::string path = folderFor(name);

  std::shared_ptr<Service> service;
  if (auto it = services_.find(name); it != services_.end()) {
    service = std::move(it->second);
    services_.erase(it);
  }
  std::shared_ptr<StorageBackend> backend;
  if (auto it = stores_.find(path); it != stores_.end()) {
    backend = std::move(it->second);
    stores_.erase(it);
  }
  if (service) {
    service->markDeleted();
    // Wait for the traversals and writers that are running on it.
    std::unique_lock serviceLock(service->lock());
    service->deinit();
  }
  if (backend) backend->close();

  // Only a database folder is removed, and only the files a database keeps there.
  std::string dataFile = path + "/data.mdb";
  if (::access(dataFile.c_str(), F_OK) != 0) {
    if (errno == ENOENT) return service != nullptr || backend != nullptr;
    return fail(removeError(errno));
  }
  for (const char* file : kDatabaseFiles) {
    std::string filePath = path + "/" + file;
    if (::unlink(filePath.c_str()) != 0 && errno != ENOENT) return fail(removeError(errno));
  }
  // A folder that still holds files of someone else's is left in place.
  if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
    return fail(removeError(errno));
  }
  return true;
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
  for (auto& [name, service] : services_) service->deinit();
  services_.clear();
  for (auto& [path, backend] : stores_) backend->close();
  stores_.clear();
}

Result<void> switchDatabase(SessionDatabase& session, std::string_view name) {
  if (session.service && session.name == name && !session.service->deleted()) return {};
  if (!session.registry) return fail(Error::Unexpected);
  auto service = session.registry->lookup(name);
  if (!service) return fail(service.error());
  if (!*service) {
    service = session.registry->initDatabase(name);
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
