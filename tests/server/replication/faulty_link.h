#pragma once
// A loopback TCP proxy that tests use to cut, pause and slow a link.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace korvane::server::replication {

using namespace std::chrono_literals;

// Forwards loopback connections to `target`. While paused it refuses connections and
// passes no bytes; cut() ends every connection it carries.
class FaultyLink {
 public:
  explicit FaultyLink(std::uint16_t target) : target_(target) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    // The bind asked for port 0, so the kernel picked a free one, which getsockname has put into
    // `address`.
    port_ = ntohs(address.sin_port);
    ::listen(listen_, 16);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FaultyLink() {
    // Goes first so that pumps held by a pause move on. The acceptor is joined before pumps_ is
    // walked, so the list can no longer grow.
    running_ = false;
    cut();
    acceptor_.join();
    ::close(listen_);
    std::lock_guard lock(mutex_);
    for (std::thread& pump : pumps_) pump.join();
  }

  std::uint16_t port() const { return port_; }
  void cut() {
    std::lock_guard lock(mutex_);
    // Shutdown wakes a pump blocked in recv on this socket.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  void setPaused(bool paused) { paused_ = paused; }
  void setDelay(std::chrono::milliseconds delay) { delayMillis_ = static_cast<int>(delay.count()); }
  // Runs `passed` after each piece a connection opened from now on has held for its
  // delay, before the piece goes on: a test's made-up clock moves with the link.
  void onEachPiece(std::function<void(std::chrono::milliseconds held)> passed) {
    std::lock_guard lock(mutex_);
    onPiece_ = std::move(passed);
  }

 private:
  void acceptLoop() {
    while (running_) {
      pollfd wait{listen_, POLLIN, 0};
      if (::poll(&wait, 1, 50) != 1) continue;
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (paused_) {
        ::close(client);
        continue;
      }
      int server = korvane::testing::connectLoopback(target_);
      if (server < 0) {
        ::close(client);
        continue;
      }
      std::lock_guard lock(mutex_);
      open_.push_back(client);
      open_.push_back(server);
      pumps_.emplace_back(
          [this, client, server, passed = onPiece_] { pump(client, server, passed); });
      pumps_.emplace_back(
          [this, server, client, passed = onPiece_] { pump(server, client, passed); });
    }
  }

  // A piece is read first and held afterwards, so a pause or delay set while recv blocks still
  // applies to it. The delay counts per piece: 40,000 bytes need at least three reads of up to
  // 16,384, so 15 ms adds at least 45 ms. When one direction ends, both sockets are shut down,
  // which ends the other pump too.
  void pump(int from, int to, const std::function<void(std::chrono::milliseconds held)>& passed) {
    char buffer[16384];
    for (;;) {
      ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      while (paused_ && running_) std::this_thread::sleep_for(5ms);
      const std::chrono::milliseconds delay(delayMillis_.load());
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      if (passed) passed(delay);
      if (::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
  }

  std::uint16_t target_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<bool> paused_{false};
  std::atomic<int> delayMillis_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::function<void(std::chrono::milliseconds)> onPiece_;
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace korvane::server::replication
