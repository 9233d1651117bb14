#pragma once
// How the administration tool opens a database folder.
//
// Every database name passes the storage engine's name check before any folder is
// joined, created or removed (BadPathName, ReservedName). Commands that only read open
// an existing database and nothing else (DatabaseNotFound, nothing created), read-only
// (the data file stays byte for byte as it was) and without touching its write-ahead
// log, which belongs to whichever process writes. Every open checks the data file
// before anything reads it (a file cut short is StorageCorrupt, not a crash). Commands
// that write open the database through a Registry with its log attached, so what they
// write reaches recovery and standbys like a server's own writes; they refuse a
// database that another process (a running server) has open, unless forced.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/posix.h"
#include "engine/storage/folder_claim.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "engine/storage/storage_types.h"

namespace korvane::admin {

// The data folder joined with a checked database name.
Result<std::string> databaseFolder(std::string_view dataDir, std::string_view name);

// The layout of the database in `folder`; none when the folder holds no "data.mdb".
Result<std::optional<storage::StorageLayout>> detectDatabase(std::string_view folder);

// The process id of another process that has the LMDB environment in `folder` open
// (it holds LMDB's lock on "lock.mdb"); none when no process does. Asked under the
// folder's claim, so that this process has no environment of its own there (whose
// lock the look would drop).
std::optional<long> environmentUser(std::string_view folder, const storage::FolderClaim& claim);

// DatabaseInUse, logged, when another process has the environment open and `force`
// is not set; with `force` only a warning. DatabaseAlreadyOpen when this process has
// it open.
Result<void> refuseIfInUse(std::string_view folder, std::string_view name, bool force);

// LMDB's own lock on a database folder, taken the way a first opener takes it: while
// it is held no other process has the environment open, and one that opens it waits.
// It holds the folder's claim too, so nothing else in this process opens the lock file
// meanwhile (its close would release the lock).
class EnvironmentLock {
 public:
  // Closing the file releases the lock.
  EnvironmentLock(storage::FolderClaim claim, UniqueFd fd)
      : claim_(std::move(claim)), fd_(std::move(fd)) {}

 private:
  storage::FolderClaim claim_;  // released after the file is closed
  UniqueFd fd_;
};

// The lock of the database `name` in `folder`; DatabaseInUse, logged with the
// process, when another process has the environment open. A folder without a lock
// file is locked through a new one.
Result<EnvironmentLock> lockEnvironment(std::string_view folder, std::string_view name);

enum class Access : std::uint8_t {
  kRead,
  kWrite,
  // User accounts: rows local to one server that the log never carries, written in
  // LMDB transactions that LMDB serialises with a running server's own. Such writes
  // are safe beside a server and leave the log alone.
  kUsers,
};

struct DatabaseRequest {
  std::string_view dataDir;
  std::string_view name;
  std::uint64_t mapSize = 0;
  Access access = Access::kRead;
  // A missing database is created (in `newLayout`); else DatabaseNotFound.
  bool create = false;
  storage::StorageLayout newLayout = storage::StorageLayout::kLayoutB;
  bool force = false;
};

// One open database and the Registry that opened it; closed when it goes.
class OpenDatabase {
 public:
  OpenDatabase(std::unique_ptr<storage::Registry> registry,
               std::shared_ptr<storage::Service> service)
      : registry_(std::move(registry)), service_(std::move(service)) {}
  ~OpenDatabase();
  OpenDatabase(OpenDatabase&&) = default;
  OpenDatabase& operator=(OpenDatabase&&) = delete;

  storage::Service& service() { return *service_; }
  storage::StorageBackend& backend() { return service_->backend(); }
  storage::GraphStore& graph() { return service_->graph(); }
  storage::StorageLayout layout() { return graph().layout(); }
  const std::string& folder() const { return folder_; }

 private:
  friend Result<OpenDatabase> openDatabase(const DatabaseRequest& request);
  std::unique_ptr<storage::Registry> registry_;
  std::shared_ptr<storage::Service> service_;
  std::string folder_;
};

Result<OpenDatabase> openDatabase(const DatabaseRequest& request);

// "layout_b_v3" or "legacy_v2".
std::string_view layoutName(storage::StorageLayout layout);

}  // namespace korvane::admin
