#include "support/foreign_listener.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvane::testing {
namespace {

// What the child sends first on its report pipe.
enum : char { kListening = 'L', kCannotChangeUser = 'U', kSocketFailed = 'S' };

constexpr int kChildLimitMs = 30'000;

// A report the parent may no longer wait for: nothing to do when it fails.
void tell(int report, const void* what, std::size_t size) {
  if (::write(report, what, size) < 0) return;
}

bool readAll(int fd, void* into, std::size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child: system calls only (the parent may have had other threads when it forked).
[[noreturn]] void runChild(const sockaddr_un& address, uid_t uid, int report) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const char status = kSocketFailed;
    tell(report, &status, 1);
    ::_exit(1);
  }
  // The socket file as such a user's would be (a client judges by the process).
  if (::chown(address.sun_path, uid, uid) != 0) {
    const char status = kCannotChangeUser;
    tell(report, &status, 1);
    ::_exit(1);
  }
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
    const char status = kCannotChangeUser;
    tell(report, &status, 1);
    ::_exit(1);
  }
  // The kernel takes the credentials a client sees at listen().
  if (::listen(fd, 4) != 0) {
    const char status = kSocketFailed;
    tell(report, &status, 1);
    ::_exit(1);
  }
  const char status = kListening;
  tell(report, &status, 1);
  pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
  if (::poll(&waiting, 1, kChildLimitMs) != 1) ::_exit(2);
  const int connection = ::accept(fd, nullptr, nullptr);
  if (connection < 0) ::_exit(2);
  timeval limit{.tv_sec = kChildLimitMs / 1000, .tv_usec = 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[4096];
  ssize_t got;
  do {
    got = ::recv(connection, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  const std::uint64_t count = got < 0 ? 0 : static_cast<std::uint64_t>(got);
  tell(report, &count, sizeof count);
  ::_exit(got < 0 ? 3 : 0);
}

}  // namespace

ForeignListener::ForeignListener(const std::string& path, uid_t uid) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    whyNot_ = "socket path too long";
    return;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    whyNot_ = "pipe failed";
    return;
  }
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  child_ = ::fork();
  if (child_ < 0) {
    whyNot_ = "fork failed";
    return;
  }
  if (child_ == 0) runChild(address, uid, writeEnd.get());
  writeEnd.reset();
  report_ = std::move(readEnd);
  char status = 0;
  if (!readAll(report_.get(), &status, 1)) status = kSocketFailed;
  if (status == kListening) {
    started_ = true;
  } else if (status == kCannotChangeUser) {
    whyNot_ = "running as user " + std::to_string(::geteuid()) +
              ", this test cannot start a process of user " + std::to_string(uid) +
              " (that takes root)";
  } else {
    whyNot_ = "the listener could not bind and listen on " + path;
  }
}

ForeignListener::~ForeignListener() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::size_t> ForeignListener::bytesReceived() {
  if (!started_) return std::nullopt;
  std::uint64_t count = 0;
  if (!readAll(report_.get(), &count, sizeof count)) return std::nullopt;
  return static_cast<std::size_t>(count);
}

}  // namespace korvane::testing
