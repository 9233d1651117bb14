#include "server/admin/admin_exchange_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "engine/storage/database_name.h"

namespace korvane::server::admin {

namespace {

// A link where the walk allows none is a way out of the folder.
Error exchangeError(int error) {
  return error == ELOOP ? Error::PathOutsideExchangeFolder : errorFromFileErrno(error);
}
// The name's components without "." ones; the name must have passed the check.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part != ".") parts.push_back(part);
    name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
  }
  return parts;
}

// Why opening `part` in `dir` without following links failed: what is there decides
// (a link in the way is a refusal whatever error the kernel chose to report for it, a
// FIFO without a reader is not a regular file), then the error.
Error openError(int dir, std::string_view part, int error) {
  struct stat info{};
  std::string name(part);
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return Error::PathOutsideExchangeFolder;
    if (error != ENOTDIR && S_ISDIR(info.st_mode)) return Error::IsDir;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return Error::NotARegularFile;
  }
  return exchangeError(error);
}

Result<UniqueFd> openExchangeFolder(std::string_view dataFolder) {
  const std::string path = exchangeFolderPath(dataFolder);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(exchangeError(errno));
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return fail(Error::PathOutsideExchangeFolder);
    }
    return fail(exchangeError(error));
  }
  return UniqueFd(fd);
}

// Opens the folder that holds the file `name` names, walking its folders one by one
// without following links; `last` is the file's own component.
Result<UniqueFd> openConfinedFolder(std::string_view dataFolder, std::string_view name,
                                    std::string& last) {
  KORVANE_TRY_VOID(checkExchangeName(name));
  auto folder = openExchangeFolder(dataFolder);
  if (!folder) return fail(folder.error());
  UniqueFd dir = std::move(*folder);
  const std::vector<std::string_view> parts = components(name);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string part(parts[i]);
    const int fd =
        ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(openError(dir.get(), part, errno));
    dir = UniqueFd(fd);
  }
  last = std::string(parts.back());
  return dir;
}

// What is at `last` in `dir` may be opened, or replaced, as a file of the folder: a
// regular file of one link (a second name of it may live anywhere on the file system).
Result<void> checkConfinedFile(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return fail(Error::IsDir);
  if (!S_ISREG(info.st_mode)) return fail(Error::NotARegularFile);
  if (info.st_nlink > 1) return fail(Error::PathOutsideExchangeFolder);
  return {};
}

// Opens the file `name` names with `flags` (plus O_NOFOLLOW), then checks that it is
// a regular file of one link.
Result<UniqueFd> openConfined(std::string_view dataFolder, std::string_view name, int flags) {
  std::string last;
  auto dir = openConfinedFolder(dataFolder, name, last);
  if (!dir) return fail(dir.error());
  // Non-blocking, so that opening a FIFO placed there does not wait for its other end.
  const int fd =
      ::openat(dir->get(), last.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fail(openError(dir->get(), last, errno));
  UniqueFd file(fd);
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return fail(exchangeError(errno));
  KORVANE_TRY_VOID(checkConfinedFile(info));
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return fail(exchangeError(errno));
  }
  return file;
}

}  // namespace

std::string exchangeFolderPath(std::string_view dataFolder) {
  std::string path(dataFolder);
  path += '/';
  path += storage::kExchangeFolderName;
  return path;
}

Result<void> checkExchangeName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return fail(Error::BadPathName);
  if (name.front() == '/') return fail(Error::PathOutsideExchangeFolder);
  bool named = false;
  std::string_view rest = name;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty()) return fail(Error::BadPathName);
    if (part == "..") return fail(Error::PathOutsideExchangeFolder);
    if (part != ".") named = true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // The last component must name something: "x/." names a folder.
  if (!named || name.ends_with("/.") || name == ".") return fail(Error::BadPathName);
  return {};
}

Result<UniqueFd> openExchangeFileForReading(std::string_view dataFolder, std::string_view name) {
  return openConfined(dataFolder, name, O_RDONLY);
}

Result<OutputFile> createExchangeFile(std::string_view dataFolder, std::string_view name) {
  std::string last;
  auto dir = openConfinedFolder(dataFolder, name, last);
  if (!dir) return fail(dir.error());
  // What is there now is judged by the folder's own rules and names first.
  struct stat info{};
  if (::fstatat(dir->get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return fail(Error::PathOutsideExchangeFolder);
    KORVANE_TRY_VOID(checkConfinedFile(info));
  } else if (errno != ENOENT) {
    return fail(exchangeError(errno));
  }
  std::string shown = exchangeFolderPath(dataFolder);
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    shown += '/';
    shown += name.substr(0, slash);
  }
  return OutputFile::createIn(OutputFolder::adopt(std::move(*dir), std::move(shown)), last,
                              ExistingOutput::kReplace);
}

bool isExchangeRefusal(Error error) {
  return error == Error::BadPathName || error == Error::PathOutsideExchangeFolder ||
         error == Error::IsDir || error == Error::NotARegularFile;
}

}  // namespace korvane::server::admin
