#pragma once
// Small stand-in servers for the console's tests: a listening socket (TCP on the
// loopback, or a local socket in a test folder) served on a thread of its own, with
// helpers to read TESK frames and WebSocket requests and to write replies.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/values/gremlin_value.h"

namespace korvane::console::testing {

// One accepted connection, as the fake server sees it.
class PeerSocket {
 public:
  explicit PeerSocket(int fd) : fd_(fd) {}
  ~PeerSocket();
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  // Exactly n bytes, or nothing when the client closed first.
  std::optional<std::string> readExact(std::size_t n);
  // Bytes up to and including the first "\r\n\r\n", or nothing.
  std::optional<std::string> readHttpHead();
  // Whatever arrives until the client closes (or `limit` bytes).
  std::string readToEnd(std::size_t limit = 1 << 20);
  void write(std::string_view bytes);
  void shutdownWrite();
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct QueryFrame {
  std::string header;  // the 28 header bytes
  std::string db;
  std::string script;
};

// Reads one TESK request frame (header, name, payload), or nothing at end of stream.
std::optional<QueryFrame> readQueryFrame(PeerSocket& socket);

// A reply frame: the 28-byte header (magic, version 3, type, zero request id, no name,
// the payload length) and the payload.
std::string teskFrame(std::uint8_t type, std::string_view payload);
// The BinaryValue bytes of a value.
std::string binary(const values::GremlinValue& value);
// A result frame holding one value, and the end frame.
std::string resultFrame(const values::GremlinValue& value);
std::string endFrame();
std::string errorFrame(std::string_view name);

// The Sec-WebSocket-Accept value for a key.
std::string webSocketAccept(std::string_view key);
// The value of a header in an HTTP head (name compared without case), or empty.
std::string headerValue(std::string_view head, std::string_view name);
// One unmasked server frame (or masked with `key` when given).
std::string serverWsFrame(std::uint8_t opcode, std::string_view payload,
                          const std::string* key = nullptr);
// Reads one client frame and unmasks it: opcode and payload. The raw header bytes go
// to `rawHeader` when given.
struct WsFrame {
  std::uint8_t first = 0;
  std::uint8_t opcode = 0;
  bool masked = false;
  std::string payload;
};
std::optional<WsFrame> readClientWsFrame(PeerSocket& socket, std::string* rawHeader = nullptr);

// A listening server that hands each accepted connection to `handler`, one after the
// other, on its own thread, until destroyed.
class FakePeer {
 public:
  using Handler = std::function<void(PeerSocket&)>;
  enum class Transport { kTcp, kLocal };

  // For kLocal, `socketPath` is where to listen.
  FakePeer(Transport transport, Handler handler, std::string socketPath = {});
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const { return port_; }
  // "tcp://127.0.0.1:<port>" or the socket path.
  std::string target() const;
  int connectionsServed() const { return served_.load(); }

 private:
  void loop();

  Transport transport_;
  Handler handler_;
  std::string socketPath_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

// A TESK server that answers every query frame with `reply(frame)` and records the
// frames it got. A reply shorter than a frame header is sent and the connection then
// closed, as a server that breaks down mid-response would.
class FakeTeskServer {
 public:
  using Reply = std::function<std::string(const QueryFrame&)>;
  explicit FakeTeskServer(Reply reply, FakePeer::Transport transport = FakePeer::Transport::kTcp,
                          std::string socketPath = {});

  std::string target() const { return peer_.target(); }
  std::uint16_t port() const { return peer_.port(); }
  std::vector<QueryFrame> queries() const;

 private:
  Reply reply_;
  mutable std::mutex mutex_;
  std::vector<QueryFrame> queries_;
  FakePeer peer_;
};

}  // namespace korvane::console::testing
