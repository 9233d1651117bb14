#include "engine/storage/database_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/log.h"
#include "engine/storage/lmdb_page_walk.h"

namespace korvane::storage {

namespace {

constexpr std::string_view kScope = "lmdb";

Error fileError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return Error::FileNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return Error::AccessDenied;
    case EEXIST: return Error::PathAlreadyExists;
    case ENOSPC:
    case EDQUOT: return Error::NoSpaceLeft;
    case ENAMETOOLONG: return Error::BadPathName;
    case ENOMEM: return Error::OutOfMemory;
    default: return Error::InputOutput;
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The parts of an LMDB meta page this check reads (LMDB 0.9, 64-bit, native byte
// order): the page header is 16 bytes, the meta record follows it.
constexpr std::uint32_t kLmdbMagic = 0xBEEFC0DE;
constexpr std::uint32_t kLmdbDataVersion = 1;
constexpr std::size_t kMagicAt = 16;
constexpr std::size_t kVersionAt = 20;
constexpr std::size_t kPageSizeAt = 40;  // the free table's pad word holds it
constexpr std::size_t kLastPageAt = 136;
constexpr std::size_t kTxnIdAt = 144;
constexpr std::size_t kMetaBytes = 152;

struct Meta {
  std::uint32_t pageSize = 0;
  std::uint64_t lastPage = 0;
  std::uint64_t txnId = 0;
};

template <class T>
T loadNative(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The meta record of the page at `offset`; none when it is cut short or lacks the
// magic and version.
std::optional<Meta> readMeta(int fd, std::uint64_t offset) {
  std::array<char, kMetaBytes> page{};
  std::size_t got = 0;
  while (got < page.size()) {
    const ssize_t n =
        ::pread(fd, page.data() + got, page.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  if (loadNative<std::uint32_t>(page.data() + kMagicAt) != kLmdbMagic ||
      loadNative<std::uint32_t>(page.data() + kVersionAt) != kLmdbDataVersion) {
    return std::nullopt;
  }
  return Meta{loadNative<std::uint32_t>(page.data() + kPageSizeAt),
              loadNative<std::uint64_t>(page.data() + kLastPageAt),
              loadNative<std::uint64_t>(page.data() + kTxnIdAt)};
}

Error corrupt(const std::string& path, std::string_view why) {
  log::error(kScope, "refusing to open ", path, ": ", why);
  return Error::StorageCorrupt;
}

}  // namespace

Result<void> createFolder(std::string_view path) {
  std::string p(path);
  if (::mkdir(p.c_str(), kPrivateFolderMode) == 0) {
    // The umask may have taken bits away; the folder is the owner's alone either way.
    if (::chmod(p.c_str(), kPrivateFolderMode) != 0) return fail(fileError(errno));
    return {};
  }
  Error error = fileError(errno);
  if (error == Error::PathAlreadyExists || error == Error::AccessDenied) return {};
  return fail(error);
}

Result<void> makeFilePrivate(std::string_view path) {
  std::string p(path);
  if (::chmod(p.c_str(), kPrivateFileMode) != 0) return fail(fileError(errno));
  return {};
}

Result<void> checkDataFile(std::string_view folder) {
  const std::string path = std::string(folder) + "/data.mdb";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};
    return fail(fileError(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(fileError(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) return {};

  auto first = readMeta(fd.get(), 0);
  if (!first) return fail(corrupt(path, "the first meta page is not an LMDB meta page"));
  const std::uint32_t pageSize = first->pageSize;
  if (pageSize < 256 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
    return fail(corrupt(path, "its meta page names an impossible page size"));
  }
  auto second = readMeta(fd.get(), pageSize);
  if (!second || second->pageSize != pageSize) {
    return fail(corrupt(path, "the second meta page is missing or damaged"));
  }
  const Meta& newer = second->txnId > first->txnId ? *second : *first;
  // Pages 0..lastPage are all in use: the file must reach the end of the last one.
  const std::uint64_t pages = std::max<std::uint64_t>(newer.lastPage, 1) + 1;
  if (pages > size / pageSize) {
    log::error(kScope, "refusing to open ", path, ": the file is ", size,
               " bytes but its meta page counts ", pages, " pages of ", pageSize, " bytes (",
               pages * pageSize, " bytes); it was cut short");
    return fail(Error::StorageCorrupt);
  }
  // Every page the newest snapshot reaches, before LMDB trusts any of them.
  auto walked = walkDataFilePages(fd.get(), size, path);
  if (!walked) return fail(walked.error());
  return {};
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
    log::error(kScope, "cannot open ", path, ": ", std::strerror(err));
    return fail(fileError(err));
  }
  Fd fd(raw);
  if (created && ::fchmod(fd.get(), kPrivateFileMode) != 0) return fail(fileError(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(fileError(errno));
  // A larger lock file holds more reader slots, which LMDB then uses: all of it must
  // be backed.
  const std::uint64_t size =
      std::max<std::uint64_t>(lockFileSize(maxReaders), static_cast<std::uint64_t>(st.st_size));
  int rc;
  while ((rc = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size))) == EINTR) {
  }
  if (rc != 0) {
    log::error(kScope, "cannot size ", path, " to ", size, " bytes: ", std::strerror(rc));
    return fail(fileError(rc));
  }
  return {};
}

}  // namespace korvane::storage
