/*
 * Turns a path into an open folder descriptor plus one name, and does the checking, creating and
 * renaming of the output relative to that descriptor. OutputFile::create finds the folder through
 * OutputFolder::holding and passes it to createIn, which checks the final name and opens a
 * temporary file. write fills that file; commit syncs and closes it and calls placeOutput, which
 * checks the name a second time and moves the file. The temporary_ field is the state that ties
 * this together: while it is not empty, discard, run by the destructor, unlinks that name.
 */
#include "base/output_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "base/str_cat.h"

namespace korvane {
namespace {

constexpr std::string_view kScope = "output";
// How much of the final name the temporary name repeats: enough to tell whose it is,
// short enough to stay within a file name's 255 bytes.
constexpr std::size_t kNameKept = 200;

// For what was found at a path, not for failed system calls: those go through fileError, which
// logs at debug level only, while this line is logged as an error.
std::unexpected<Error> refuse(Error error, std::string_view path, std::string_view what) {
  log::error(kScope, "refusing to write '", path, "': ", what, "; nothing was written");
  return fail(error);
}

// The path without the slashes that end it ("/" stays).
std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// A new folder of mode 0700 whatever the umask. A folder that is already there is
// left as it is (the caller looks at it).
Result<void> makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};
    return fail(fileError(errno, "mkdir", path));
  }
  // mkdir's mode is cut by the umask: with umask 0200 the folder would come out as 0500, and
  // nothing could be created in it.
  if (::chmod(path.c_str(), 0700) != 0) return fail(fileError(errno, "chmod", path));
  return {};
}

// Makes the missing folders above `path`; those that are there are left as they are.
Result<void> makeParents(std::string_view path) {
  // The search starts at index 1 to pass over a leading slash, and the last component is left to
  // the caller: "/a/b/c" tries "/a" and then "/a/b".
  for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    // A doubled slash names no new folder: in "a//b" the slash at index 1 gives "a", and the one
    // at index 2 is skipped.
    if (path[slash - 1] == '/') continue;
    const std::string parent(path.substr(0, slash));
    struct stat info{};
    // stat follows links, so a parent may be a link to a folder. A plain file passes here too; the
    // next lookup beneath it then fails with ENOTDIR.
    if (::stat(parent.c_str(), &info) == 0) continue;
    if (errno != ENOENT) return fail(fileError(errno, "stat", parent));
    KORVANE_TRY_VOID(makeFolder(parent));
  }
  return {};
}

// Eight random bytes become 16 hex digits, so the longest result is 1 + 200 + 1 + 16 + 4 = 222
// bytes. The name is cut by bytes, which may split a multi-byte character.
Result<std::string> temporaryName(std::string_view name) {
  unsigned char random[8];
  if (RAND_bytes(random, sizeof random) != 1) return fail(Error::Unexpected);
  constexpr char kDigits[] = "0123456789abcdef";
  std::string temporary = strCat(".", name.substr(0, kNameKept), ".");
  for (unsigned char byte : random) {
    temporary += kDigits[byte >> 4];
    temporary += kDigits[byte & 0x0f];
  }
  temporary += ".tmp";
  return temporary;
}

}  // namespace

Result<OutputFolder> OutputFolder::open(std::string_view given, bool create) {
  // The ending slashes must go before lstat: given "link/", it would resolve the link and report
  // the folder behind it, and the link check below would not see it.
  const std::string path(withoutTrailingSlashes(given));
  if (path.empty()) return fail(Error::BadPathName);
  if (create) KORVANE_TRY_VOID(makeParents(path));
  struct stat info{};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode))
      return refuse(Error::OutputPathIsLink, path, "it is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return fail(fileError(ENOTDIR, "open", path));
  } else if (errno != ENOENT || !create) {
    return fail(fileError(errno, "stat", path));
  } else {
    // makeFolder also succeeds when something appeared at the path since lstat, so it is the open
    // below that decides whether a folder is there.
    KORVANE_TRY_VOID(makeFolder(path));
  }
  // Opened without following a link, in case one took the folder's place meanwhile.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP) return refuse(Error::OutputPathIsLink, path, "it is a symbolic link");
    return fail(fileError(errno, "open", path));
  }
  return OutputFolder(std::move(fd), path);
}

Result<OutputFolder> OutputFolder::holding(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "out" gives ".", "/out" gives "/", and "a/b/out" gives "a/b". The root needs its own case
  // because the text before its slash is empty.
  std::string folder = slash == std::string_view::npos ? std::string(".")
                       : slash == 0                    ? std::string("/")
                                                       : std::string(path.substr(0, slash));
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(fileError(errno, "open", folder));
  return OutputFolder(std::move(fd), std::move(folder));
}

std::string OutputFolder::shown(std::string_view name) const {
  if (path_ == ".") return std::string(name);
  if (path_ == "/") return strCat("/", name);
  return strCat(path_, "/", name);
}

// The path works only while this folder's descriptor stays open, and only within this process,
// since /proc/self is resolved by whoever opens it.
std::string OutputFolder::throughDescriptor(std::string_view name) const {
  return strCat("/proc/self/fd/", fd_.get(), "/", name);
}

Result<void> checkOutputPath(const OutputFolder& folder, std::string_view name,
                             ExistingOutput existing) {
  const std::string component(name);
  const std::string shown = folder.shown(name);
  struct stat info{};
  if (::fstatat(folder.fd(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(fileError(errno, "stat", shown));
  }
  // The kind is settled before the link count is looked at, because a folder commonly has more
  // than one link as well.
  if (S_ISLNK(info.st_mode)) return refuse(Error::OutputPathIsLink, shown, "it is a symbolic link");
  if (S_ISDIR(info.st_mode)) return refuse(Error::IsDir, shown, "it is a folder");
  if (!S_ISREG(info.st_mode)) {
    return refuse(Error::NotARegularFile, shown, "it is a FIFO, device or socket, not a file");
  }
  // A rename would replace this one name and leave the other names on the old content.
  if (info.st_nlink > 1) {
    return refuse(Error::OutputPathIsLink, shown,
                  strCat("the file there has ", info.st_nlink, " names (hard links)"));
  }
  if (existing == ExistingOutput::kRefuse) return fail(Error::PathAlreadyExists);
  return {};
}

// Both folders must be on one file system, since neither a rename nor a hard link can cross to
// another. The caller must have synced the file's content already; only the folder is synced here.
Result<void> placeOutput(int fromDir, std::string_view fromName, const OutputFolder& folder,
                         std::string_view name, ExistingOutput existing) {
  // createIn made the same check before the first byte was written, but what sits at the name may
  // have changed while the file was being filled.
  KORVANE_TRY_VOID(checkOutputPath(folder, name, existing));
  const std::string from(fromName);
  const std::string to(name);
  // A rename replaces the name itself: whatever was planted there since the check (a
  // link, a FIFO) is dropped, never written through.
  if (existing == ExistingOutput::kReplace) {
    if (::renameat(fromDir, from.c_str(), folder.fd(), to.c_str()) != 0) {
      return fail(fileError(errno, "rename", folder.shown(name)));
    }
  } else if (::renameat2(fromDir, from.c_str(), folder.fd(), to.c_str(), RENAME_NOREPLACE) != 0) {
    // These two codes are taken to mean that the flag is not supported. Others end the move here,
    // among them EEXIST, which becomes PathAlreadyExists.
    if (errno != EINVAL && errno != ENOSYS) {
      return fail(fileError(errno, "rename", folder.shown(name)));
    }
    // A file system without RENAME_NOREPLACE: a new link fails where a name exists.
    if (::linkat(fromDir, from.c_str(), folder.fd(), to.c_str(), 0) != 0) {
      return fail(fileError(errno, "link", folder.shown(name)));
    }
    ::unlinkat(fromDir, from.c_str(), 0);
  }
  // The new name is an entry of the folder, so the folder needs its own sync to keep it across a
  // crash. An error here does not undo the move: the file already has its final name.
  if (::fsync(folder.fd()) != 0) return fail(fileError(errno, "fsync", folder.path()));
  return {};
}

Result<OutputFile> OutputFile::create(std::string_view path, ExistingOutput existing) {
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name. A
  // path such as "dir/" leaves an empty name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") {
    return refuse(Error::IsDir, path, "it names a folder");
  }
  auto folder = OutputFolder::holding(path);
  if (!folder) return fail(folder.error());
  return createIn(std::move(*folder), name, existing);
}

Result<OutputFile> OutputFile::createIn(OutputFolder&& folder, std::string_view name,
                                        ExistingOutput existing) {
  // The folder goes on the heap so that its address stays the same when the OutputFile is moved;
  // folder_ points at it.
  auto owned = std::make_unique<OutputFolder>(std::move(folder));
  auto file = createIn(*owned, name, existing);
  if (!file) return fail(file.error());
  file->owned_ = std::move(owned);
  return file;
}

Result<OutputFile> OutputFile::createIn(const OutputFolder& folder, std::string_view name,
                                        ExistingOutput existing) {
  // A NUL has to be refused because the system calls take c_str(): they would stop at it and act
  // on a shorter name than the one given.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return fail(Error::BadPathName);
  }
  if (name == "." || name == "..") return refuse(Error::IsDir, folder.shown(name), "a folder");
  KORVANE_TRY_VOID(checkOutputPath(folder, name, existing));
  OutputFile file;
  file.folder_ = &folder;
  file.name_ = std::string(name);
  file.existing_ = existing;
  // A fresh name each time: O_EXCL never opens what someone else made there first.
  for (int attempt = 0; attempt < 8 && !file.fd_.valid(); ++attempt) {
    auto temporary = temporaryName(name);
    if (!temporary) return fail(temporary.error());
    const int fd = ::openat(folder.fd(), temporary->c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(fileError(errno, "create", folder.shown(*temporary)));
    }
    file.fd_.reset(fd);
    // From here on the destructor removes the file, so an early return, such as a failed fchmod
    // below, leaves nothing behind.
    file.temporary_ = std::move(*temporary);
  }
  // Reached only when all eight random names were already taken.
  if (!file.fd_.valid()) return fail(Error::PathAlreadyExists);
  // The mode is the owner's alone whatever the umask took away or left.
  if (::fchmod(file.fd_.get(), 0600) != 0) {
    return fail(fileError(errno, "chmod", folder.shown(file.temporary_)));
  }
  return file;
}

// temporary_ is emptied explicitly because a moved-from string may keep its text, and the source's
// destructor would then unlink the file that now belongs to this object. Copying folder_ is
// enough, since moving owned_ does not move the folder itself.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : owned_(std::move(other.owned_)),
      folder_(other.folder_),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)),
      existing_(other.existing_) {}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  fd_.reset();
  if (!temporary_.empty() && folder_ != nullptr) {
    ::unlinkat(folder_->fd(), temporary_.c_str(), 0);
    temporary_.clear();
  }
}

// write(2) may take fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the other
// 6. An error can therefore leave part of `bytes` in the temporary file.
Result<void> OutputFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError(errno, "write", folder_->shown(temporary_)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The content is synced before the rename, so that the final name does not come to stand for data
// that never reached the disk. A failure before the move leaves temporary_ set, and the destructor
// removes the file.
Result<void> OutputFile::commit() {
  if (temporary_.empty() || !fd_.valid()) return fail(Error::Unexpected);
  if (::fsync(fd_.get()) != 0) return fail(fileError(errno, "fsync", folder_->shown(temporary_)));
  // Closing before the move lets a write-back error reported by close stop the file from getting
  // its final name. It also makes a second commit fail with Unexpected.
  KORVANE_TRY_VOID(fd_.close());
  KORVANE_TRY_VOID(placeOutput(folder_->fd(), temporary_, *folder_, name_, existing_));
  temporary_.clear();
  return {};
}

}  // namespace korvane
