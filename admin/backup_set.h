#pragma once
// Backup sets and "map_size.lock".
//
// A backup set is a folder holding "data.mdb" (LMDB's compacting copy of the
// database), "wal.log" (a fresh, empty log of the database's layout) and, when the
// database had one, a copy of "map_size.lock".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/output_file.h"
#include "engine/storage/storage_backend.h"
#include "engine/storage/storage_types.h"

namespace korvane::admin {

// A "map_size.lock" text: decimal digits, an optional leading "+", single "_" between
// digits, blanks, tabs, CR and LF around it.
std::optional<std::uint64_t> parseMapSizeText(std::string_view text);

// The largest of `fallback` and the sizes in "map_size.lock" of `folder` and of the
// folder above it. Files that are missing, unreadable, 64 bytes or longer, or hold no
// number add nothing.
std::uint64_t readMapSizeLock(std::string_view folder, std::uint64_t fallback);

// Copies "map_size.lock" (when present and under 1 MiB) from `from` into `to`;
// failures are passed over.
void copyMapSizeLock(std::string_view from, const OutputFolder& to);

// Writes a fresh "wal.log" for `layout` into `folder` (replacing one), synced to disk.
Result<void> writeFreshWal(const OutputFolder& folder, storage::StorageLayout layout);

// LMDB's compacting copy of `store` as "data.mdb" in `folder`, mode 0600. The copy is
// made in a new folder of its own inside `folder` and renamed into place, so that it
// never lands where a link at "data.mdb" points; a "data.mdb" already there is refused
// (PathAlreadyExists, or the refusals of checkOutputPath) before anything is copied.
Result<void> copyDataFile(storage::StorageBackend& store, const OutputFolder& folder);

// Opens the database in `folder` (of `layout`) for copying, outside any Registry.
Result<std::unique_ptr<storage::StorageBackend>> openFolder(std::string_view folder,
                                                            storage::StorageLayout layout,
                                                            std::uint64_t mapSize);

// Reads a whole small file; StreamTooLong when it holds `limit` bytes or more.
Result<std::string> readSmallFile(const std::string& path, std::size_t limit);

}  // namespace korvane::admin
