#pragma once
// The process-wide directory of open databases: the data folder, the settings new
// databases are opened with, the map from database name to Service and the cache
// of opened stores keyed by folder path, all behind one writer-preferring
// reader/writer lock.
//
// Lookups take the lock shared; opening and deleting a database take it
// exclusively (store opening and log recovery included). A lookup that misses
// releases the shared side before taking the exclusive side and looks again.
// Queries do not hold this lock while they run; they go through their Service's
// access objects. A deletion holds it only to take the database out of the maps,
// then waits for the database's transactions without it.
//
// Open databases are capped (`maxOpenDatabases`): to open one more, the least
// recently used idle database is closed. A database is idle when nothing but the
// Registry holds its Service or store and no transaction runs on it; when none is
// idle, the open fails with TooManyOpenDatabases.
//
// Every entry that takes a database name refuses unsafe names with BadPathName
// (see database_name.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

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

// Whether opening a database that does not exist yet creates it.
enum class OpenMode : std::uint8_t {
  // Creates a missing database, except on a standby: its databases come from its
  // leader only, so there a missing one is DatabaseNotFound.
  kCreate,
  // Only a database that is open or has a data file: anything else is
  // DatabaseNotFound, and nothing is created.
  kExistingOnly,
  // Creates a missing database on a standby too: the databases its leader sends.
  kFromLeader,
};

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

  // The database's Service, opening the database first when it is not open (and,
  // with kCreate, creating it when it does not exist). `mapSize` defaults to the
  // Registry's default map size. EnvClosed while the database is being deleted;
  // TooManyOpenDatabases when the cap is reached and no open database is idle;
  // TooManyDatabases when creating it would pass `maxDatabases`.
  Result<std::shared_ptr<Service>> initDatabase(std::string_view name,
                                                std::optional<std::uint64_t> mapSize = std::nullopt,
                                                OpenMode mode = OpenMode::kCreate);
  // initDatabase(name, none, kExistingOnly).
  Result<std::shared_ptr<Service>> openExistingDatabase(std::string_view name);

  // The cached store of a database folder, or a newly opened one. The folder must be
  // a database folder of this Registry (the data folder joined with a valid name).
  Result<std::shared_ptr<StorageBackend>> getStore(std::string_view folderPath);

  // The open Service of `name`, or nullptr.
  Result<std::shared_ptr<Service>> lookup(std::string_view name);

  // Closes a database and removes its folder. Waits for the transactions running on
  // it; later ones fail with EnvClosed, and sessions still holding its Service see
  // `deleted()`. Returns whether the database existed (open or not). A folder holding
  // anything but the database's own files is DirNotEmpty, and nothing is removed.
  Result<bool> deleteDatabase(std::string_view name);

  // Replaces a database's data file with `incomingFile` (a complete LMDB file in the
  // database's folder, such as a leader's snapshot), keeping the user records the
  // database held here in place of any the file holds, and opens it again: the open
  // Service is closed as for deletion (its transactions finish first; sessions
  // holding it see EnvClosed and look the name up again), the store is closed, the
  // file renamed onto "data.mdb", the lock file and the log removed (the log's records
  // belong to the replaced file), then the database is opened afresh. Nobody opens
  // the database in between (EnvClosed).
  Result<std::shared_ptr<Service>> replaceDatabaseFile(std::string_view name,
                                                       std::string_view incomingFile);

  // Installs the hook called (under the Registry's lock) for every database opened
  // from now on; an empty function removes it.
  void setOpenHook(OpenHook hook);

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
  // How many databases (stores) are open.
  std::size_t openDatabaseCount();

  // Settings, written by the program before the Registry is shared.
  std::uint64_t defaultMapSize = 0;
  std::optional<std::int32_t> pageSize;
  StorageLayout newDatabaseLayout = StorageLayout::kLayoutB;
  bool noWal = false;
  bool noLock = false;
  // Databases are opened read-only (tools that only read): nothing is created, no
  // log is opened or replayed, no interrupted work finished, and nothing is written
  // to a data file; a database without a data file is DatabaseNotFound.
  bool readOnly = false;
  OpenFunction openLayoutB = nullptr;
  // Set by `init`; when cleared, databases in the older layout are refused with
  // LayoutANotSupported.
  OpenFunction openLayoutA = nullptr;
  // Absent: databases run without a log even when `noWal` is clear.
  WalOpenFunction openWal;
  OpenHook onOpenHook;
  // The most databases open at once; 0: no cap.
  std::size_t maxOpenDatabases = 0;
  // The most databases the data folder may hold: creating one more fails with
  // TooManyDatabases, so no client fills the disk with databases by naming them.
  // 0: no cap.
  std::size_t maxDatabases = 0;

  bool standby() const { return standby_.load(std::memory_order_acquire); }

 private:
  // Takes a database's Service and store out of the Registry and marks the name as
  // being closed (EnvClosed for whoever opens it meanwhile); the caller ends the mark.
  Result<std::pair<std::shared_ptr<Service>, std::shared_ptr<StorageBackend>>> takeForClosing(
      std::string_view name, const std::string& path);
  // Closes what takeForClosing took once its transactions and users are done.
  static void closeTaken(std::shared_ptr<Service> service, std::shared_ptr<StorageBackend> backend,
                         bool deleted);
  Registry() = default;
  friend Result<std::shared_ptr<StorageBackend>> openStore(Registry& registry,
                                                           std::string_view folder,
                                                           std::optional<std::uint64_t> mapSize);

  // One opened store of the cache and when it was last asked for.
  struct StoreEntry {
    explicit StoreEntry(std::shared_ptr<StorageBackend> opened)
        : backend(std::move(opened)), lastUse(std::make_unique<std::atomic<std::int64_t>>(0)) {}
    std::shared_ptr<StorageBackend> backend;
    std::unique_ptr<std::atomic<std::int64_t>> lastUse;
  };

  // With the exclusive lock held: makes room for one more open store under the cap
  // by closing idle databases, least recently used first.
  Result<void> makeRoomLocked();
  // The name of the database whose folder is `path`.
  std::string_view nameOf(std::string_view path) const;
  // How many database folders (with a data file) the data folder holds.
  Result<std::size_t> countDatabasesLocked();
  // Whether a database has a data file, or is open.
  Result<bool> existsLocked(std::string_view name, std::string_view path);
  // Fails with EnvClosed while `name` is being deleted.
  Result<void> checkNotDeletingLocked(std::string_view name) const;

  std::string dataFolder_;
  RwLock lock_;
  std::map<std::string, std::shared_ptr<Service>, std::less<>> services_;
  std::map<std::string, StoreEntry, std::less<>> stores_;
  // Names whose deletion is under way (taken out of the maps, files not yet removed).
  std::set<std::string, std::less<>> deleting_;
  std::atomic<bool> standby_{false};
};

// A network session's current database.
struct SessionDatabase {
  Registry* registry = nullptr;
  std::shared_ptr<Service> service;
  std::string name;
};

// Makes `name` the session's database, opening it when needed (creating it only with
// kCreate). On failure the session keeps its previous database. The same, still
// open, name returns at once without touching the Registry's lock.
Result<void> switchDatabase(SessionDatabase& session, std::string_view name,
                            OpenMode mode = OpenMode::kCreate);

}  // namespace korvane::storage
