#include "engine/storage/database_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "base/dassert.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/posix.h"
#include "base/str_cat.h"
#include "engine/storage/lmdb_data_file.h"
#include "engine/storage/lmdb_page_walk.h"

namespace korvane::storage {

namespace {

Error corrupt(const std::string& path, std::string_view why) {
  log::error(log_scope::kLmdb, "refusing to open ", path, ": ", why);
  return Error::StorageCorrupt;
}

}  // namespace

Result<void> createFolder(std::string_view path) {
  std::string p(path);
  if (::mkdir(p.c_str(), kPrivateFolderMode) == 0) {
    // The umask may have taken bits away; the folder is the owner's alone either way.
    if (::chmod(p.c_str(), kPrivateFolderMode) != 0) return fail(fileError(errno, "chmod", p));
    return {};
  }
  Error error = errorFromFileErrno(errno);
  if (error == Error::PathAlreadyExists || error == Error::AccessDenied) return {};
  return fail(error);
}

Result<void> makeFilePrivate(std::string_view path) {
  std::string p(path);
  if (::chmod(p.c_str(), kPrivateFileMode) != 0) return fail(fileError(errno, "chmod", p));
  return {};
}

namespace {

// "lock.mdb" opened for writing, created with mode 0600 when missing.
Result<UniqueFd> openLockFile(const std::string& path) {
  bool created = true;
  int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (raw < 0 && errno == EEXIST) {
    created = false;
    raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (raw < 0) return fail(errorFromFileErrno(errno));
  UniqueFd fd(raw);
  if (created && ::fchmod(fd.get(), kPrivateFileMode) != 0) {
    return fail(fileError(errno, "chmod", path));
  }
  return fd;
}

// LMDB's lock on the first byte of "lock.mdb": every process that has the
// environment open holds it shared, and a first opener holds it exclusively while it
// sets the lock file up.
struct flock firstByte(short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

// What the lock says of the other openers of an environment.
enum class Openers : std::uint8_t {
  // None: this process holds the lock exclusively, so no other process writes the
  // file while it is checked, and one that opens it now waits for the check.
  kNone,
  // Another process has the environment open.
  kLive,
  // The lock can neither be taken nor read (no writable lock file, no locks on this
  // file system): the file is checked as one that may be written meanwhile.
  kUnknown,
};

struct CheckLock {
  Openers openers = Openers::kUnknown;
  UniqueFd lockFile;  // holds the exclusive lock while openers is kNone
};

CheckLock lockForCheck(const std::string& folder) {
  const std::string path = folder + "/lock.mdb";
  // A missing lock file is not made here: no process has the environment open, and a
  // file the check refuses is left as it was found. Without the lock the check
  // watches for a writer that opens meanwhile.
  bool writable = true;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    writable = false;
    fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return {};
  }
  auto pause = std::chrono::milliseconds(1);
  std::chrono::milliseconds waited{0};
  bool told = false;
  for (;;) {
    if (writable) {
      struct flock exclusive = firstByte(F_WRLCK);
      if (::fcntl(fd.get(), F_SETLK, &exclusive) == 0) return {Openers::kNone, std::move(fd)};
      if (errno == EINTR) continue;
      if (errno != EACCES && errno != EAGAIN) return {};
    }
    struct flock holder = firstByte(F_WRLCK);
    if (::fcntl(fd.get(), F_GETLK, &holder) != 0) return {};
    if (holder.l_type == F_RDLCK) return {Openers::kLive, {}};
    if (holder.l_type == F_UNLCK) {
      if (writable) continue;
      return {};
    }
    // Held exclusively: a first opener sets the lock file up, or another process
    // checks the file (and may refuse it). Either is over soon; LMDB's own open would
    // wait for it too.
    if (!told && waited >= std::chrono::seconds(2)) {
      log::info(log_scope::kLmdb, "waiting for process ", holder.l_pid, ", which holds ", path,
                " exclusively");
      told = true;
    }
    std::this_thread::sleep_for(pause);
    waited += pause;
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(50));
  }
}

struct Checked {
  bool sound = true;
  std::uint64_t size = 0;  // the file's size, measured after its meta pages were read
  // Set when the file ends before pages in use: the meta page's transaction id, which
  // a writer in another process may have moved on since.
  std::optional<std::uint64_t> cutShortAt;
  std::string why;  // for the log, when not sound
};

std::optional<std::uint64_t> newestTxnId(int fd) {
  auto first = readLmdbMeta(fd, 0);
  if (!first) return std::nullopt;
  auto second = readLmdbMeta(fd, first->pageSize);
  if (!second) return std::nullopt;
  return std::max(first->txnId, second->txnId);
}

// One look at the file: its meta pages, then its size, and when it ends before the
// last page the newer meta page counts, whether every page past its end is free. The
// size is measured after the meta pages are read: a writer writes the pages of a
// commit before the meta page that counts them, so a file that is only written to,
// never cut, is then at least as long as the meta page read needs.
Result<Checked> checkOnce(int fd, const std::string& path) {
  auto damaged = [](std::string why) { return Checked{false, 0, std::nullopt, std::move(why)}; };
  auto first = readLmdbMeta(fd, 0);
  if (!first) return damaged("the first meta page is not an LMDB meta page");
  const std::uint32_t pageSize = first->pageSize;
  if (pageSize < 256 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
    return damaged("its meta page names an impossible page size");
  }
  auto second = readLmdbMeta(fd, pageSize);
  if (!second || second->pageSize != pageSize) {
    return damaged("the second meta page is missing or damaged");
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(fileError(errno, "stat", path));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // LMDB opens the newer one.
  const LmdbMeta& newer = second->txnId > first->txnId ? *second : *first;
  const std::uint64_t pages = std::max<std::uint64_t>(newer.lastPage, 1) + 1;
  const std::uint64_t filePages = size / pageSize;
  if (pages <= filePages) return Checked{true, size, std::nullopt, {}};

  auto cutShort = [&](std::string_view why) {
    return Checked{
        false, size, newer.txnId,
        strCat("the file is ", size, " bytes but its meta page counts ", pages, " pages of ",
               pageSize, " bytes (", pages * pageSize, " bytes); it was cut short (", why, ")")};
  };
  for (std::uint64_t root : {newer.freeRoot, newer.mainRoot}) {
    if (root != kLmdbNoPage && root >= filePages)
      return cutShort("a tree's root lies past its end");
  }
  // Pages a transaction freed again before it committed were never written: the file
  // may end early, as long as only such free pages are missing.
  auto free = readLmdbFreePages(fd, size, pageSize, newer.freeRoot, newer.freeDepth, filePages);
  if (!free.pages) return cutShort(free.problem);
  const auto missingFree = std::count_if(free.pages->begin(), free.pages->end(),
                                         [&](std::uint64_t page) { return page < pages; });
  if (static_cast<std::uint64_t>(missingFree) != pages - filePages) {
    return cutShort("pages in use lie past its end");
  }
  return Checked{true, size, std::nullopt, {}};
}

}  // namespace

Result<void> checkDataFile(std::string_view folder, const FolderClaim& claim, bool useLockFile) {
  KORVANE_DASSERT(claim.held());
  const std::string path = std::string(folder) + "/data.mdb";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    return fail(fileError(errno, "open", path));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(fileError(errno, "stat", path));
  if (st.st_size == 0) return {};
  // A file that another process has open is the one that process checked before it
  // opened it, grown since by LMDB alone: looking at it again could only race with
  // that process's commits. A file nobody has open is checked while the lock keeps
  // every other opener out.
  const CheckLock check = useLockFile ? lockForCheck(std::string(folder)) : CheckLock{};
  if (check.openers == Openers::kLive) return {};
  // Without the lock, a writer in another process may commit while the file is read,
  // and pages it frees may be written again under the read: a file that looks cut
  // short is looked at again while its newer meta page keeps changing, and one that
  // never holds still is live, not cut short.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    auto checked = checkOnce(fd.get(), path);
    if (!checked) return fail(checked.error());
    if (checked->sound) {
      // Every page the newest snapshot reaches, before LMDB trusts any of them.
      auto walked = walkDataFilePages(fd.get(), checked->size, path);
      if (!walked) return fail(walked.error());
      return {};
    }
    const bool moved = checked->cutShortAt && check.openers != Openers::kNone &&
                       newestTxnId(fd.get()) != checked->cutShortAt;
    if (!moved) return fail(corrupt(path, checked->why));
    if (attempt == kAttempts) {
      log::warn(log_scope::kLmdb, path, " changed while it was checked; it was not checked");
      return {};
    }
  }
}

std::uint64_t lockFileSize(std::uint32_t maxReaders) {
  constexpr std::uint64_t kReaderSlotBytes = 64;
  constexpr std::uint64_t kHeaderBytes = 192;  // two 64-byte header lines and slot 0
  return (std::max<std::uint32_t>(maxReaders, 1) - 1) * kReaderSlotBytes + kHeaderBytes;
}

Result<void> prepareLockFile(std::string_view folder, std::uint32_t maxReaders,
                             const FolderClaim& claim) {
  KORVANE_DASSERT(claim.held());
  const std::string path = std::string(folder) + "/lock.mdb";
  auto opened = openLockFile(path);
  if (!opened) {
    log::error(log_scope::kLmdb, "cannot open ", path, ": ", errorName(opened.error()));
    return fail(opened.error());
  }
  const UniqueFd fd = std::move(*opened);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(fileError(errno, "stat", path));
  // A larger lock file holds more reader slots, which LMDB then uses: all of it must
  // be backed.
  const std::uint64_t size =
      std::max<std::uint64_t>(lockFileSize(maxReaders), static_cast<std::uint64_t>(st.st_size));
  int rc;
  while ((rc = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size))) == EINTR) {
  }
  if (rc != 0) {
    log::error(log_scope::kLmdb, "cannot size ", path, " to ", size, " bytes: ", std::strerror(rc));
    return fail(errorFromFileErrno(rc));
  }
  return {};
}

}  // namespace korvane::storage
