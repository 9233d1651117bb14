#pragma once
// Opening database folders: the store cache lookup, the read-only probe that tells
// the layouts apart, and the Layout B open function. A database folder holds
// LMDB's "data.mdb" and "lock.mdb" and the log "wal.log".

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/storage/database_files.h"
#include "engine/storage/registry.h"
#include "engine/storage/storage_backend.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage {

// The store of `folder` from the Registry's cache, or newly opened and cached: an
// existing "data.mdb" is checked (checkDataFile) and probed, a missing one is created
// in the Registry's layout for new databases; the lock file is prepared first
// (prepareLockFile). A read-only Registry opens the store read-only and creates
// nothing: a missing data file is DatabaseNotFound, an empty one StorageFormatUnknown.
// Called with the Registry's lock held exclusively.
Result<std::shared_ptr<StorageBackend>> openStore(Registry& registry, std::string_view folder,
                                                  std::optional<std::uint64_t> mapSize);

// The layout of the existing "data.mdb" in `folder`, read without writing anything
// once the file has passed checkDataFile (StorageCorrupt before anything reads a
// damaged file); StorageFormatUnknown when it holds nothing at all.
Result<StorageLayout> detectLayout(std::string_view folder);
// The same, with none for a data file that holds nothing at all: a creation that
// stopped before its first commit, which the next open makes again.
Result<std::optional<StorageLayout>> probeLayout(std::string_view folder);
// probeLayout for a data file that has just passed checkDataFile, under the folder's
// claim (probeLayout and detectLayout take one of their own: DatabaseAlreadyOpen when
// this process has the folder open).
Result<std::optional<StorageLayout>> probeCheckedLayout(std::string_view folder,
                                                        const FolderClaim& claim);

// Opens (creating what is missing) a Layout B database folder.
Result<std::unique_ptr<StorageBackend>> openLayoutB(const OpenOptions& options);

// The smallest map a database is opened with; 0 means the layout's default (1 GiB
// for Layout B). A smaller map cannot even hold a new database's tables.
inline constexpr std::uint64_t kMinimumMapSize = std::uint64_t{1} << 20;

// MapSizeTooSmall, logged, for a map size other than 0 below kMinimumMapSize.
Result<void> checkMapSize(std::uint64_t mapSize);

// Opens (creating what is missing) a database folder in the older Layout A.
Result<std::unique_ptr<StorageBackend>> openLayoutA(const OpenOptions& options);

// LMDB's rule for page sizes (a power of two from 256 to 65536). LMDB 0.9.24 cannot
// set a page size, so a valid value is only checked and the system page size
// applies; an invalid one is logged and refused with InvalidPageSize.
Result<void> checkPageSize(std::int32_t pageSize);

}  // namespace korvane::storage
