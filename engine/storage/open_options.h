#pragma once
// The arguments every open function of a layout takes, and its shape.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "engine/storage/folder_claim.h"
#include "engine/storage/storage_backend.h"

namespace korvane::storage {

// What an open function needs to open one database folder.
struct OpenOptions {
  std::string folder;
  std::uint64_t mapSize = 0;
  bool noLock = false;  // open LMDB without its lock file
  // Open the environment read-only (MDB_RDONLY): nothing is written to the data file,
  // no table is created and no format mark written; a write transaction is
  // StoreReadOnly.
  bool readOnly = false;
  std::optional<std::int32_t> pageSize;  // new Layout A files only
  // The folder's claim, taken by whoever checked the folder's files before this open;
  // the store keeps it while its environment is open. Without one the open takes it.
  std::shared_ptr<FolderClaim> claim;
};

using OpenFunction = Result<std::unique_ptr<StorageBackend>> (*)(const OpenOptions& options);

}  // namespace korvane::storage
