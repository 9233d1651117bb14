#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "base/posix.h"

namespace korvane {
namespace {

std::unexpected<FileReadFailure> failed(Error error, bool whileOpening) {
  return std::unexpected(FileReadFailure{error, whileOpening});
}

std::expected<FileContents, FileReadFailure> readOpened(int fd, const std::string& path,
                                                        std::size_t maxBytes) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return failed(fileError(errno, "stat", path), false);
  if (S_ISDIR(info.st_mode)) return failed(Error::IsDir, false);
  FileContents file;
  file.mode = info.st_mode & 07777;
  char buffer[16'384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return file;
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(fileError(errno, "read", path), false);
    }
    if (file.text.size() + static_cast<std::size_t>(got) > maxBytes) {
      return failed(Error::FileTooBig, false);
    }
    file.text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::expected<FileContents, FileReadFailure> readFileCapped(std::string_view path,
                                                            std::size_t maxBytes) {
  if (path.find('\0') != std::string_view::npos) return failed(Error::BadPathName, true);
  try {
    const std::string name(path);
    UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return failed(fileError(errno, "open", name), true);
    return readOpened(fd.get(), name, maxBytes);
  } catch (const std::bad_alloc&) {
    return failed(Error::OutOfMemory, false);
  }
}

Result<FileContents> readFileBelow(std::string_view path, std::size_t limit) {
  auto file = readFileCapped(path, limit == 0 ? 0 : limit - 1);
  if (file) return std::move(*file);
  return fail(file.error().error == Error::FileTooBig ? Error::StreamTooLong : file.error().error);
}

}  // namespace korvane
