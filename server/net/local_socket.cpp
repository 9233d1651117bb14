/*
 * Puts a listening AF_UNIX stream socket on a file system path and takes the file away again. A
 * path is first probed by looking at the file and trying to connect, and the outcome decides
 * whether listenAt binds, replaces the file or refuses. The device and inode noted after bind
 * identify the file later, so that removal spares one that has since taken its place. Ownership of
 * the file moves with the object, and the destructor gives up descriptor and file together.
 */
#include "server/net/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::server::net {
namespace {

// 107 path bytes and a NUL fill the 108 of sun_path; addressOf relies on this bound.
static_assert(sizeof(sockaddr_un{}.sun_path) == kMaxSocketPathLength + 1);

// Copies without a length check, so callers must have refused paths over kMaxSocketPathLength. The
// zeroed struct supplies the terminating NUL.
sockaddr_un addressOf(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

enum class Probe { kNothing, kLive, kStale, kOther };

struct ProbeResult {
  Probe probe = Probe::kNothing;
  Error error = Error::Unexpected;  // kOther
};

ProbeResult probePath(const std::string& path) {
  // lstat does not follow links: a symbolic link, even one to a socket, ends up as kOther and is
  // never unlinked.
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {Probe::kNothing};
    return {Probe::kOther, errorFromSocketErrno(errno, Error::InputOutput)};
  }
  if (!S_ISSOCK(info.st_mode)) return {Probe::kOther, Error::PathAlreadyExists};
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return {Probe::kOther, errorFromSocketErrno(errno, Error::SocketFailed)};
  sockaddr_un address = addressOf(path);
  int rc;
  do {
    rc = ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {Probe::kLive};
  // Nobody listens on a socket file whose server is gone.
  if (errno == ECONNREFUSED) return {Probe::kStale};
  // A full backlog still means a live server.
  if (errno == EAGAIN) return {Probe::kLive};
  return {Probe::kOther, errorFromSocketErrno(errno, Error::SocketFailed)};
}

}  // namespace

bool localSocketAnswers(std::string_view path) {
  if (path.empty() || path.size() > kMaxSocketPathLength) return false;
  return probePath(std::string(path)).probe == Probe::kLive;
}

LocalSocket::~LocalSocket() {
  close();
  removeFile();
}

// Clearing the source's ownsFile_ leaves one object responsible for the file, so destroying the
// moved-from one does not unlink it.
LocalSocket::LocalSocket(LocalSocket&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      device_(other.device_),
      inode_(other.inode_),
      ownsFile_(std::exchange(other.ownsFile_, false)) {}

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept {
  if (this != &other) {
    close();
    removeFile();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    device_ = other.device_;
    inode_ = other.inode_;
    ownsFile_ = std::exchange(other.ownsFile_, false);
  }
  return *this;
}

Result<LocalSocket> LocalSocket::listenAt(std::string_view path, std::uint32_t mode, int backlog) {
  // An embedded NUL would cut the path short for lstat, unlink and chmod, while addressOf copies
  // every byte.
  if (path.empty() || path.find('\0') != std::string_view::npos) return fail(Error::BadPathName);
  if (path.size() > kMaxSocketPathLength) return fail(Error::SocketPathTooLong);
  std::string pathText(path);

  ProbeResult found = probePath(pathText);
  switch (found.probe) {
    case Probe::kNothing: break;
    case Probe::kLive: return fail(Error::SocketPathInUse);
    case Probe::kOther: return fail(found.error);
    case Probe::kStale:
      if (::unlink(pathText.c_str()) != 0 && errno != ENOENT) {
        return fail(errorFromSocketErrno(errno, Error::InputOutput));
      }
      break;
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(errorFromSocketErrno(errno, Error::SocketFailed));
  sockaddr_un address = addressOf(path);
  // The file must never exist with looser bits than asked, not even between bind
  // and chmod: a peer that connects in that gap keeps its connection.
  mode &= 0777;
  // bind creates the file with 0777 less the umask: for mode 0660 the mask is 0117, which leaves
  // 0660. The umask belongs to the whole process, so it is put back right after bind.
  mode_t previous = ::umask(static_cast<mode_t>(0777 & ~mode));
  int rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  int bindErrno = errno;
  ::umask(previous);
  if (rc != 0) {
    // Another server may have bound the path between the probe and here.
    if (bindErrno == EADDRINUSE) return fail(Error::SocketPathInUse);
    return fail(errorFromSocketErrno(bindErrno, Error::BindFailed));
  }

  // Once ownsFile_ is set, a failing chmod or listen returns through this object's destructor,
  // which removes the new file.
  LocalSocket socket;
  socket.path_ = std::move(pathText);
  struct stat info;
  if (::lstat(socket.path_.c_str(), &info) == 0) {
    socket.device_ = info.st_dev;
    socket.inode_ = info.st_ino;
    socket.ownsFile_ = true;
  }
  socket.fd_ = std::move(fd);
  if (::chmod(socket.path_.c_str(), static_cast<mode_t>(mode)) != 0) {
    return fail(errorFromSocketErrno(errno, Error::BindFailed));
  }
  if (::listen(socket.fd_.get(), backlog) != 0) {
    return fail(errorFromSocketErrno(errno, Error::ListenFailed));
  }
  return socket;
}

void LocalSocket::removeFile() {
  if (!ownsFile_) return;
  // Cleared before the checks, so a second call does nothing even if this one fails.
  ownsFile_ = false;
  struct stat info;
  if (::lstat(path_.c_str(), &info) != 0) return;
  // Someone may have replaced our file since; theirs stays.
  if (!S_ISSOCK(info.st_mode) || info.st_dev != device_ || info.st_ino != inode_) return;
  ::unlink(path_.c_str());
}

}  // namespace korvane::server::net
