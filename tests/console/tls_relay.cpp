/*
 * Accepts TLS clients on a loopback port from one background thread and passes their plaintext to
 * and from a backend port. The constructor binds and listens before it starts the thread, which
 * handles one connection at a time. Each connection ends with one record appended under the mutex
 * and a notification, which seen() waits for. The destructor raises stop_ and joins the thread
 * before it closes the listening socket that the thread polls.
 */
#include "tests/console/tls_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "support/eventually.h"
#include "support/loopback.h"

namespace korvane::console::testing {
using korvane::testing::connectLoopback;

TlsRelay::TlsRelay(std::shared_ptr<tls::TlsServerContext> context, std::uint16_t backendPort)
    : context_(std::move(context)), backendPort_(backendPort) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("relay: listen failed");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because loop() uses listenFd_ at once; a throw above leaves thread_ empty, so
  // its destructor has nothing to join.
  thread_ = std::thread([this] { loop(); });
}

TlsRelay::~TlsRelay() {
  stop_ = true;
  thread_.join();
  ::close(listenFd_);
}

std::vector<TlsRelay::Seen> TlsRelay::seen(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // On a timeout this returns with fewer than `count` records, so callers check the size
  // themselves.
  ended_.wait_for(lock, korvane::testing::kHangGuard, [&] { return seen_.size() >= count; });
  return seen_;
}

void TlsRelay::loop() {
  while (!stop_) {
    pollfd polled{listenFd_, POLLIN, 0};
    // The 50 ms limit is what lets an idle loop notice stop_.
    if (::poll(&polled, 1, 50) != 1) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    relay(fd);
    ::close(fd);
  }
}

void TlsRelay::relay(int clientFd) {
  Seen seen;
  auto tls = tls::tlsAccept(clientFd, *context_);
  if (!tls) {
    seen.handshakeError = tls.error();
    // Keep the socket open until the client gives up, so that it reads the alert
    // rather than a reset, however long a loaded machine takes it to.
    char rest[1024];
    pollfd polled{clientFd, POLLIN, 0};
    const auto guard = static_cast<int>(korvane::testing::kHangGuard.count());
    while (::poll(&polled, 1, guard) == 1 && ::recv(clientFd, rest, sizeof rest, 0) > 0) {
    }
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
    ended_.notify_all();
    return;
  }
  seen.clientCertified = (*tls)->peerCertified();
  int backend = connectLoopback(backendPort_);
  char buffer[32 * 1024];  // more than a record: every read empties OpenSSL's buffer
  bool open = backend >= 0;
  while (open && !stop_) {
    pollfd polled[2] = {{clientFd, POLLIN, 0}, {backend, POLLIN, 0}};
    if (::poll(polled, 2, 50) <= 0) continue;
    // Tests for any event, not just POLLIN, so that a hangup or socket error also reaches read(),
    // which ends the loop.
    if (polled[0].revents != 0) {
      auto n = (*tls)->read(buffer);
      // open stays true here: the client's side has ended or failed, so the drain below is
      // skipped.
      if (!n || *n == 0) break;
      if (::send(backend, buffer, *n, MSG_NOSIGNAL) != static_cast<ssize_t>(*n)) break;
    }
    if (polled[1].revents != 0) {
      ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
      if (n <= 0 || !(*tls)->writeAll({buffer, static_cast<std::size_t>(n)})) open = false;
    }
  }
  // Wait for the client to end its side, so that its close_notify can be seen.
  if (!open) {
    char rest[1024];
    for (;;) {
      auto n = (*tls)->read(rest);
      if (!n || *n == 0) break;
    }
  }
  seen.closedWithCloseNotify = (*tls)->peerClosed();
  (*tls)->close();
  if (backend >= 0) ::close(backend);
  std::lock_guard lock(mutex_);
  seen_.push_back(seen);
  ended_.notify_all();
}

}  // namespace korvane::console::testing
