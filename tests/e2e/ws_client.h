#pragma once
// A WebSocket client for end-to-end tests: the opening handshake, masked client
// frames, and the server's frames read back one at a time. It speaks only as much
// of RFC 6455 as the tests need, and sends whatever frame a test builds, well formed
// or not.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_order.h"
#include "support/eventually.h"
#include "support/loopback.h"

namespace korvane::e2e {

struct WsFrame {
  std::uint8_t first = 0;  // FIN, RSV and opcode
  std::string payload;
  std::uint8_t opcode() const { return first & 0x0F; }
};

class WsClient {
 public:
  // Connects to 127.0.0.1:`port` and completes the handshake (with `extraHeaders`,
  // each ending in CRLF); nullopt when the server refuses or closes.
  static std::optional<WsClient> open(std::uint16_t port, std::string_view extraHeaders = {}) {
    WsClient client(korvane::testing::connectLoopback(port));
    if (client.fd_ < 0) return std::nullopt;
    const std::string head = "GET /gremlin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n" +
                             std::string(extraHeaders) + "\r\n";
    if (!client.sendRaw(head)) return std::nullopt;
    std::string reply;
    char c;
    while (reply.find("\r\n\r\n") == std::string::npos) {
      if (::recv(client.fd_, &c, 1, 0) != 1) return std::nullopt;
      reply.push_back(c);
    }
    client.handshake_ = reply;
    if (reply.find(" 101 ") == std::string::npos) return std::nullopt;
    return client;
  }

  WsClient(WsClient&& other) noexcept : fd_(other.fd_), handshake_(std::move(other.handshake_)) {
    other.fd_ = -1;
  }
  WsClient& operator=(WsClient&&) = delete;
  ~WsClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // A masked client frame.
  static std::string frame(std::uint8_t first, std::string_view payload) {
    std::string out(1, static_cast<char>(first));
    if (payload.size() <= 125) {
      out.push_back(static_cast<char>(0x80 | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
      out.push_back(static_cast<char>(0x80 | 126));
      appendBe16(out, static_cast<std::uint16_t>(payload.size()));
    } else {
      out.push_back(static_cast<char>(0x80 | 127));
      appendBe64(out, payload.size());
    }
    const char mask[4] = {0x1A, 0x2B, 0x3C, 0x4D};
    out.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
      out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    }
    return out;
  }

  bool sendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // One binary message.
  bool sendBinary(std::string_view message) { return sendRaw(frame(0x82, message)); }

  // The next frame within `timeout`; nullopt when the server closed the connection,
  // it failed or the time ran out.
  std::optional<WsFrame> read(std::chrono::milliseconds timeout = testing::kHangGuard) {
    WsFrame out;
    char header[2];
    if (!readExactly(header, 2, timeout)) return std::nullopt;
    out.first = static_cast<std::uint8_t>(header[0]);
    std::uint64_t length = static_cast<std::uint8_t>(header[1]) & 0x7F;
    if (length == 126) {
      char extended[2];
      if (!readExactly(extended, 2, timeout)) return std::nullopt;
      length = loadBe16(extended);
    } else if (length == 127) {
      char extended[8];
      if (!readExactly(extended, 8, timeout)) return std::nullopt;
      length = loadBe64(extended);
    }
    out.payload.resize(length);
    if (!readExactly(out.payload.data(), length, timeout)) return std::nullopt;
    return out;
  }

  // Whether the server ends the connection within `within`: it closes the socket,
  // after a close frame or not. Other frames on the way are skipped.
  bool closedWithin(std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    char buffer[4096];
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd polled{fd_, POLLIN, 0};
      if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
    }
  }

  const std::string& handshake() const { return handshake_; }
  int fd() const { return fd_; }

 private:
  explicit WsClient(int fd) : fd_(fd) {}

  bool readExactly(char* into, std::size_t count, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (count > 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd polled{fd_, POLLIN, 0};
      if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, into, count, 0);
      if (n <= 0) return false;
      into += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  std::string handshake_;
};

}  // namespace korvane::e2e
