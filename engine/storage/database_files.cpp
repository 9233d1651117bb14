#include "engine/storage/database_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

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

struct Checked {
  bool sound = true;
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

// One look at the file: its meta pages, and when it ends before the last page the
// newer one counts, whether every page past its end is free.
Checked checkOnce(int fd, std::uint64_t size) {
  auto damaged = [](std::string why) { return Checked{false, std::nullopt, std::move(why)}; };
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
  // LMDB opens the newer one.
  const LmdbMeta& newer = second->txnId > first->txnId ? *second : *first;
  const std::uint64_t pages = std::max<std::uint64_t>(newer.lastPage, 1) + 1;
  const std::uint64_t filePages = size / pageSize;
  if (pages <= filePages) return {};

  auto cutShort = [&](std::string_view why) {
    return Checked{
        false, newer.txnId,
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
  return {};
}

}  // namespace

Result<void> checkDataFile(std::string_view folder) {
  const std::string path = std::string(folder) + "/data.mdb";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    return fail(fileError(errno, "open", path));
  }
  // A writer in another process may commit while the file is read, and pages it frees
  // may be written again under the read. A file that looks cut short is looked at
  // again while its newer meta page keeps changing.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(fileError(errno, "stat", path));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return {};
    const Checked checked = checkOnce(fd.get(), size);
    if (checked.sound) {
      // Every page the newest snapshot reaches, before LMDB trusts any of them.
      auto walked = walkDataFilePages(fd.get(), size, path);
      if (!walked) return fail(walked.error());
      return {};
    }
    if (checked.cutShortAt && attempt < kAttempts && newestTxnId(fd.get()) != checked.cutShortAt) {
      continue;
    }
    return fail(corrupt(path, checked.why));
  }
}

std::uint64_t lockFileSize(std::uint32_t maxReaders) {
  constexpr std::uint64_t kReaderSlotBytes = 64;
  constexpr std::uint64_t kHeaderBytes = 192;  // two 64-byte header lines and slot 0
  return (std::max<std::uint32_t>(maxReaders, 1) - 1) * kReaderSlotBytes + kHeaderBytes;
}

Result<void> prepareLockFile(std::string_view folder, std::uint32_t maxReaders) {
  const std::string path = std::string(folder) + "/lock.mdb";
  bool created = true;
  int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (raw < 0 && errno == EEXIST) {
    created = false;
    raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (raw < 0) {
    const int err = errno;
    log::error(log_scope::kLmdb, "cannot open ", path, ": ", std::strerror(err));
    return fail(errorFromFileErrno(err));
  }
  UniqueFd fd(raw);
  if (created && ::fchmod(fd.get(), kPrivateFileMode) != 0) {
    return fail(fileError(errno, "chmod", path));
  }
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
