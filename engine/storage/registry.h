#pragma once
// The process-wide directory of open databases: the data folder, the settings new
// databases are opened with, the map from database name to Service and the cache
// of opened stores keyed by folder path, all behind one writer-preferring
// reader/writer lock.
//
// Lookups take the lock shared; opening and deleting a database take it
// exclusively (store opening and log recovery included). A lookup that misses
// releases the shared side before taking the exclusive side and looks again.
// Queries do not hold this lock while they run; they hold their Service's lock.
//
// Every entry that takes a database name refuses unsafe names with BadPathName
// (see database_name.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/rw_lock.h"
#include "engine/storage/open_options.h"
#include "engine/storage/service.h"
#include "engine/storage/storage_backend.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage {

// Opens (creating when absent), checks and recovers a database's log. The Registry
// links the returned log into the store.
using WalOpenFunction =
    std::function<Result<WalHandle>(GraphStore& graph, std::string_view folder)>;

// The default log open: "wal.log" in the folder, replayed into the store.
Result<WalHandle> openStoreWal(GraphStore& graph, std::string_view folder);

// Runs under the Registry's exclusive lock after a new Service is registered; it
// must not take that lock.
using OpenHook = std::function<void(std::string_view name, Service& service)>;

class Registry {
 public:
  // Creates the data folder (an existing one, or a refusal with AccessDenied, is
  // accepted) and returns an empty Registry: layout B for new databases, both open
  // functions and the log open (openStoreWal) set, no flags.
  static Result<std::unique_ptr<Registry>> init(std::string_view dataFolder,
                                                std::uint64_t defaultMapSize,
                                                std::optional<std::int32_t> pageSize);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The database's Service, opening the database first when it is not open.
  // `mapSize` defaults to the Registry's default map size.
  Result<std::shared_ptr<Service>> initDatabase(
      std::string_view name, std::optional<std::uint64_t> mapSize = std::nullopt);

  // The cached store of a database folder, or a newly opened one. The folder must be
  // a database folder of this Registry (the data folder joined with a valid name).
  Result<std::shared_ptr<StorageBackend>> getStore(std::string_view folderPath);

  // The open Service of `name`, or nullptr.
  Result<std::shared_ptr<Service>> lookup(std::string_view name);

  // Closes a database and removes its folder. Sessions still holding its Service see
  // `deleted()` and EnvClosed. Returns whether the database existed (open or not).
  Result<bool> deleteDatabase(std::string_view name);

  // Sets the standby flag and, under the shared lock, the read-only flag of every
  // open Service (promotion clears both).
  void setStandby(bool standby);

  // Calls `fn` for every open Service under the shared lock.
  void forEachService(const std::function<void(std::string_view, Service&)>& fn);

  // Closes every Service and store. Runs single-threaded after all users stopped;
  // the destructor calls it too.
  void deinit();

  const std::string& dataFolder() const { return dataFolder_; }
  // The folder of database `name` (not checked).
  std::string folderFor(std::string_view name) const;

  // Settings, written by the program before the Registry is shared.
  std::uint64_t defaultMapSize = 0;
  std::optional<std::int32_t> pageSize;
  StorageLayout newDatabaseLayout = StorageLayout::kLayoutB;
  bool noWal = false;
  bool noLock = false;
  OpenFunction openLayoutB = nullptr;
  // Set by `init`; when cleared, databases in the older layout are refused with
  // LayoutANotSupported.
  OpenFunction openLayoutA = nullptr;
  // Absent: databases run without a log even when `noWal` is clear.
  WalOpenFunction openWal;
  OpenHook onOpenHook;

  bool standby() const { return standby_.load(std::memory_order_acquire); }

 private:
  Registry() = default;
  friend Result<std::shared_ptr<StorageBackend>> openStore(Registry& registry,
                                                           std::string_view folder,
                                                           std::optional<std::uint64_t> mapSize);

  std::string dataFolder_;
  RwLock lock_;
  std::map<std::string, std::shared_ptr<Service>, std::less<>> services_;
  std::map<std::string, std::shared_ptr<StorageBackend>, std::less<>> stores_;
  std::atomic<bool> standby_{false};
};

// A network session's current database.
struct SessionDatabase {
  Registry* registry = nullptr;
  std::shared_ptr<Service> service;
  std::string name;
};

// Makes `name` the session's database, opening it when needed. On failure the
// session keeps its previous database. The same, still open, name returns at once
// without touching the Registry's lock.
Result<void> switchDatabase(SessionDatabase& session, std::string_view name);

}  // namespace korvane::storage
