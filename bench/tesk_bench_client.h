#pragma once
// What the benchmarks that go through the graph server share: a server on an
// ephemeral loopback port in this process, and a blocking TESK client with one query
// in flight.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "bench_support.h"
#include "buffered_socket_reader.h"
#include "engine/storage/registry.h"
#include "server/net/listener.h"
#include "tests/support/loopback.h"

namespace korvane::bench {

// Starts the graph server on `registry` in `thread`; the port it listens on.
inline std::uint16_t startServer(server::net::GraphServerConfig& config,
                                 storage::Registry& registry, std::thread& thread) {
  std::promise<std::uint16_t> listening;
  config.registry = &registry;
  config.port = 0;
  config.onListening = [&listening](std::uint16_t port) { listening.set_value(port); };
  thread = std::thread([&config] {
    checkOrExit("bench server", server::net::runGraphServer(config).has_value(), "runGraphServer");
  });
  return listening.get_future().get();
}

inline void stopServer(server::net::GraphServerConfig& config, std::thread& thread) {
  server::net::stopGraphServer(*config.flags);
  thread.join();
}

// A loopback TCP connection to `port` with Nagle's delay off.
inline int connectLoopback(std::uint16_t port) {
  int fd = testing::connectLoopback(port);
  checkOrExit("tesk client", fd >= 0, "connect");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A TESK client with one query in flight; a subclass may carry the bytes over
// another channel (TLS) by overriding sendAll and readExactly.
class TeskClient {
 public:
  explicit TeskClient(std::uint16_t port) : fd_(connectLoopback(port)) {}
  virtual ~TeskClient() { ::close(fd_); }
  TeskClient(const TeskClient&) = delete;
  TeskClient& operator=(const TeskClient&) = delete;

  // Sends one query and reads its response; the number of result frames.
  int query(const std::string& text) { return request(0, text); }

  // Turns paging off for the connection, as the MCP server's connections do.
  void mcpHello() { request(12, ""); }

  // Whether the last response ended with page_pause rather than end.
  bool paused() const { return paused_; }

  // The payload of the last result frame read.
  const std::string& lastBody() const { return body_; }

 protected:
  static void check(bool ok, const char* what) { checkOrExit("tesk client", ok, what); }
  int fd() const { return fd_; }

  virtual void sendAll(std::string_view bytes) {
    check(
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()),
        "send");
  }
  virtual void readExactly(char* into, std::size_t count) { reader_.readExactly(fd_, into, count); }

 private:
  // Sends one frame of `type` and reads its response up to end or page_pause.
  int request(char type, const std::string& text) {
    frame_.assign("TESK\x03", 5);
    frame_.push_back(type);
    frame_.append(18, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) {
      frame_.push_back(static_cast<char>((text.size() >> shift) & 0xff));
    }
    frame_.append(text);
    sendAll(frame_);
    int results = 0;
    for (;;) {
      char header[28];
      readExactly(header, sizeof header);
      std::uint32_t length = 0;
      for (int i = 24; i < 28; ++i) length = (length << 8) | static_cast<unsigned char>(header[i]);
      std::size_t name =
          (static_cast<unsigned char>(header[22]) << 8) | static_cast<unsigned char>(header[23]);
      body_.resize(name + length);
      readExactly(body_.data(), body_.size());
      if (header[5] == 5) ++results;
      check(header[5] != 9, "query (error frame)");
      if (header[5] == 6 || header[5] == 7) {
        paused_ = header[5] == 7;
        return results;
      }
    }
  }

  int fd_ = -1;
  BufferedSocketReader reader_{"tesk client"};
  bool paused_ = false;
  std::string frame_;
  std::string body_;
};

}  // namespace korvane::bench
