#pragma once
// The files of a database folder, checked and prepared before LMDB opens them.
//
// LMDB maps its files into memory: a data file shorter than its own meta pages say,
// or a lock file whose pages the disk cannot back, crash the process with SIGBUS on
// the first touch instead of failing. So before LMDB sees a folder:
//   - an existing "data.mdb" is read with plain reads: both meta pages must carry
//     LMDB's magic, the file must hold every page the newer meta page counts, and
//     every page the newest snapshot reaches must be sound (lmdb_page_walk.h), else
//     StorageCorrupt (logged with the path);
//   - "lock.mdb" is given the size LMDB will use, with its blocks allocated, so a full
//     disk shows now as NoSpaceLeft (logged with the path), not later as SIGBUS.
//
// Modes: folders are 0700 and database files 0600, set explicitly on the ones this
// process creates, whatever the umask.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace korvane::storage {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates one folder with mode 0700. An existing folder, or a refusal with
// AccessDenied, is accepted (and left as it is).
Result<void> createFolder(std::string_view path);

// Gives a file this process just created mode 0600.
Result<void> makeFilePrivate(std::string_view path);

// Checks an existing "data.mdb" in `folder` against its meta pages. A missing or empty
// file (LMDB starts a new database in it) passes.
Result<void> checkDataFile(std::string_view folder);

// The size LMDB gives "lock.mdb" for `maxReaders` reader slots (x86-64 Linux layout:
// a 192-byte header with the first slot, 64 bytes per further slot).
std::uint64_t lockFileSize(std::uint32_t maxReaders);

// Creates "lock.mdb" in `folder` (mode 0600) when missing and allocates the blocks of
// its first lockFileSize(maxReaders) bytes. NoSpaceLeft when the disk cannot hold
// them.
Result<void> prepareLockFile(std::string_view folder, std::uint32_t maxReaders);

}  // namespace korvane::storage
