/*
 * Reads a settings file into memory under a size cap and turns errno values into the program's
 * error names. readCappedFile passes its open and read failures through errorFromErrno and marks
 * which of the two calls failed.
 */
#include "server/settings/settings_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvane::server::settings {

Error errorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return Error::FileNotFound;
    case EACCES:
    case EPERM: return Error::AccessDenied;
    case EISDIR: return Error::IsDir;
    case ENOTDIR: return Error::NotDir;
    case EEXIST: return Error::PathAlreadyExists;
    case ENOSPC: return Error::NoSpaceLeft;
    case ENAMETOOLONG: return Error::NameTooLong;
    case ENOMEM: return Error::OutOfMemory;
    default: return Error::InputOutput;
  }
}

std::expected<std::string, FileReadFailure> readCappedFile(const std::filesystem::path& path,
                                                           std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // No descriptor exists yet on this path, so there is nothing to close.
  if (fd < 0) return std::unexpected(FileReadFailure{errorFromErrno(errno), true});

  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const Error error = errorFromErrno(errno);
      ::close(fd);
      return std::unexpected(FileReadFailure{error, false});
    }
    if (got == 0) break;
    // Checked before appending, so the string never grows past the cap: with a cap of 10, ten
    // bytes pass and an eleventh fails.
    if (contents.size() + static_cast<std::size_t>(got) > maxBytes) {
      ::close(fd);
      return std::unexpected(FileReadFailure{Error::FileTooBig, false});
    }
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return contents;
}

}  // namespace korvane::server::settings
