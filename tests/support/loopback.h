#pragma once
// TCP on the loopback address for tests (and benchmarks) that play a peer of a
// server. Header-only, so a benchmark can use it without the test library.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/eventually.h"

namespace korvane::testing {

// The suite's hang guard in whole seconds, for socket and poll waits.
inline constexpr int kHangGuardSeconds =
    static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kHangGuard).count());

// Makes each receive on `fd` give up at the suite's hang guard: a silent peer then
// fails the test instead of hanging it, and no load makes a live one that slow.
inline void guardReceives(int fd) {
  timeval wait{};
  wait.tv_sec = kHangGuardSeconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

// A socket (close-on-exec) connected to 127.0.0.1:`port`; -1 when the connection
// fails.
inline int connectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TCP port of 127.0.0.1 that nothing is bound to at the moment of the call.
inline std::uint16_t freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Everything the peer of `fd` sends until it closes (or a receive fails).
inline std::string readToEnd(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Whether the peer of `fd` closed the connection: the next receive reads its end (or
// a reset) rather than bytes. A peer that neither sends nor closes within the hang
// guard counts as open.
inline bool closedByPeer(int fd) {
  guardReceives(fd);
  char byte;
  for (;;) {
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
}

}  // namespace korvane::testing
