/*
 * Reads a file into memory in chunks and gives up once its size reaches the caller's limit,
 * turning errno from open, fstat and read into the library's errors while a small owner closes the
 * descriptor on every return.
 */
#include "tls/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvane::tls {
namespace {

Error fileError(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR: return Error::FileNotFound;
    case EACCES:
    case EPERM: return Error::AccessDenied;
    case EISDIR: return Error::IsDir;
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
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<FileText> readFileBounded(std::string_view path, std::size_t limit) {
  // c_str() ends at the first NUL, so such a path would open a different file.
  if (path.find('\0') != std::string_view::npos) return fail(Error::BadPathName);
  Fd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(fileError(errno));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return fail(fileError(errno));
  // Opening a directory read-only succeeds, so it has to be caught here.
  if (S_ISDIR(info.st_mode)) return fail(Error::IsDir);
  FileText file;
  file.mode = info.st_mode & 07777;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      // Reaching the limit already fails: with a limit of 100, 99 bytes pass and 100 do not.
      if (file.text.size() + static_cast<std::size_t>(n) >= limit) {
        return fail(Error::StreamTooLong);
      }
      file.text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return file;
    } else if (errno != EINTR) {
      return fail(fileError(errno));
    }
  }
}

}  // namespace korvane::tls
