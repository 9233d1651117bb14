#pragma once
// The files of a database folder, checked and prepared before LMDB opens them.
//
// LMDB maps its files into memory: a data file shorter than its own meta pages say,
// or a lock file whose pages the disk cannot back, crash the process with SIGBUS on
// the first touch instead of failing. So before LMDB sees a folder:
//   - an existing "data.mdb" is read with plain reads (see checkDataFile for the
//     lock that keeps a concurrent writer out of the way): both meta pages must carry
//     LMDB's magic, the file must hold every page in use that the newer meta page
//     counts, and every page the newest snapshot reaches must be sound and inside the
//     file (lmdb_page_walk.h), else StorageCorrupt (logged with the path). Pages past
//     the file's end are allowed only when they are all on the free list (LMDB never
//     writes a page that its transaction freed again), see lmdb_data_file.h;
//   - "lock.mdb" is given the size LMDB will use, with its blocks allocated, so a full
//     disk shows now as NoSpaceLeft (logged with the path), not later as SIGBUS.
//
// Modes: folders are 0700 and database files 0600, set explicitly on the ones this
// process creates, whatever the umask.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "engine/storage/folder_claim.h"

namespace korvane::storage {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates one folder with mode 0700. An existing folder, or a refusal with
// AccessDenied, is accepted (and left as it is).
Result<void> createFolder(std::string_view path);

// Gives a file this process just created mode 0600.
Result<void> makeFilePrivate(std::string_view path);

// Checks an existing "data.mdb" in `folder` against its meta pages and, when it ends
// early, its free list. A missing or empty file (LMDB starts a new database in it)
// passes.
//
// Another process may have the environment open and commit while the file is read,
// which makes a sound file look cut short to a check that reads it then. So the check
// takes LMDB's own lock on "lock.mdb" the way a first opener
// does: held exclusively, no other process has the environment open, and one that
// opens it meanwhile waits until the check is over; held shared by another process,
// the environment is live, checked by whoever opened it first and written by LMDB
// since, and it is not read again. Where the lock cannot be taken or read (no lock
// file yet, which the check does not create; a lock file this process may not write, a file system
// without locks, `useLockFile` false for an environment opened without a lock file), the file is
// checked as one that may be written meanwhile. The lock is released before this returns, so this
// process's own open takes it as LMDB does. The caller holds the folder's claim (folder_claim.h):
// taking the lock in a process that has the environment open would convert that
// process's own lock, and releasing it would drop it.
Result<void> checkDataFile(std::string_view folder, const FolderClaim& claim,
                           bool useLockFile = true);

// The size LMDB gives "lock.mdb" for `maxReaders` reader slots (x86-64 Linux layout:
// a 192-byte header with the first slot, 64 bytes per further slot).
std::uint64_t lockFileSize(std::uint32_t maxReaders);

// Creates "lock.mdb" in `folder` (mode 0600) when missing and allocates the blocks of
// its first lockFileSize(maxReaders) bytes. NoSpaceLeft when the disk cannot hold
// them. The caller holds the folder's claim.
Result<void> prepareLockFile(std::string_view folder, std::uint32_t maxReaders,
                             const FolderClaim& claim);

}  // namespace korvane::storage
