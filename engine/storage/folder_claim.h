#pragma once
// This process's claims on database folders: at most one per folder.
//
// LMDB's locks on "lock.mdb" are POSIX record locks. They belong to the process, not to
// a descriptor, and closing any descriptor of that file in the process drops every one
// of them, the shared lock of an environment this process has open included; a write
// lock taken in the process converts that shared lock rather than waiting for it. Once
// the lock is gone, another process opening the database takes itself for the first
// opener and sets the reader table up again under live readers. So nothing here opens
// a folder's "lock.mdb" (the data file check, the lock file's preparation, a layout
// probe, LMDB's own open, a look at who holds the lock) without holding the folder's
// claim, and an open environment keeps its claim until it is closed: a second open of
// one folder in this process is refused by name before it touches anything.
//
// A folder is known by its device and inode, so another path to it (a symbolic link,
// a doubled slash, a bind mount) is the same folder.

#include <sys/types.h>

#include <string_view>

#include "base/error.h"

namespace korvane::storage {

class FolderClaim {
 public:
  // Holds nothing.
  FolderClaim() = default;
  ~FolderClaim() { release(); }
  FolderClaim(FolderClaim&& other) noexcept;
  FolderClaim& operator=(FolderClaim&& other) noexcept;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;

  // Claims the existing folder `folder` for the caller: DatabaseAlreadyOpen (logged
  // with the path) while another claim on it is held in this process, the error of
  // its stat when it cannot be looked at (FileNotFound when it is missing),
  // OutOfMemory. Thread-safe.
  static Result<FolderClaim> take(std::string_view folder);

  bool held() const { return held_; }

  // Gives the folder up (a claim that holds nothing stays so).
  void release();

 private:
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool held_ = false;
};

}  // namespace korvane::storage
