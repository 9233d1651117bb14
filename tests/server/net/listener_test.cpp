// The listener in-process: address parsing, its refusals, protocol sniffing over
// TCP and the local socket, the fallbacks for protocols not served yet, and every
// way it stops.

#include "server/net/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/net/connection_sniff.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace korvane::server::net {
namespace {

using namespace std::chrono_literals;

TEST(ParseBindAddressTest, AcceptsOnlyPlainDottedIpv4) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> address;  // host order
    Error error = Error::ParseFailed;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7f000001},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xffffffff},
      {"10.1.20.3", 0x0a011403},
      {"127.000.0.1", std::nullopt, Error::ParseFailed},
      {"01.2.3.4", std::nullopt, Error::ParseFailed},
      {"256.0.0.1", std::nullopt, Error::ParseFailed},
      {"1.2.3", std::nullopt, Error::ParseFailed},
      {"1.2.3.4.5", std::nullopt, Error::ParseFailed},
      {"1.2.3.", std::nullopt, Error::ParseFailed},
      {" 1.2.3.4", std::nullopt, Error::ParseFailed},
      {"", std::nullopt, Error::ParseFailed},
      {"localhost", std::nullopt, Error::ParseFailed},
      {"::1", std::nullopt, Error::WindowsIpv4Only},
      {"::ffff:127.0.0.1", std::nullopt, Error::WindowsIpv4Only},
      {"fe80::1%1", std::nullopt, Error::WindowsIpv4Only},
      {"fe80::1%no-such-interface", std::nullopt, Error::UnresolvedScope},
      {"fe80::1%", std::nullopt, Error::ParseFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = net::parseBindAddress(c.text);
    if (c.address) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(ntohl(parsed->s_addr), *c.address);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(SniffTest, TheFirstFourBytesChooseTheProtocol) {
  EXPECT_EQ(net::sniffConnectionMode("TES"), net::ConnectionMode::kUndecided);
  EXPECT_EQ(net::sniffConnectionMode("TESK\x03"), net::ConnectionMode::kTesk);
  EXPECT_EQ(net::sniffConnectionMode("GREM"), net::ConnectionMode::kGrem);
  EXPECT_EQ(net::sniffConnectionMode("GET /"), net::ConnectionMode::kWebSocket);
  EXPECT_EQ(net::sniffConnectionMode("get /"), net::ConnectionMode::kJsonLines);
  EXPECT_EQ(net::sniffConnectionMode("POST"), net::ConnectionMode::kJsonLines);
  EXPECT_EQ(net::sniffConnectionMode("{\"op"), net::ConnectionMode::kJsonLines);
  EXPECT_EQ(net::sniffConnectionMode(std::string_view("\0\0\0\0", 4)),
            net::ConnectionMode::kJsonLines);
}

// --- A running listener with recording handlers -------------------------------

// A stream socket connected to `peer`, whose reads give up after 30 s; -1 when the
// connection is refused.
int connectTo(int family, const void* peer, socklen_t length) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, static_cast<const sockaddr*>(peer), length) != 0) {
    ::close(fd);
    return -1;
  }
  korvane::testing::guardReceives(fd);
  return fd;
}

int connectTcp(std::uint16_t port, in_addr address = {htonl(INADDR_LOOPBACK)}) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = address;
  return connectTo(AF_INET, &peer, sizeof peer);
}

int connectLocal(const std::string& path) {
  sockaddr_un peer{};
  peer.sun_family = AF_UNIX;
  std::memcpy(peer.sun_path, path.data(), path.size());
  return connectTo(AF_UNIX, &peer, sizeof peer);
}

void sendAll(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// A whole TESK frame (type mcp_hello unless told), as clients open a connection.
std::string teskFrame(std::string_view payload = "x", std::uint8_t type = 12) {
  std::string out = "TESK";
  out.push_back(3);
  out.push_back(static_cast<char>(type));
  out.append(16, '\x07');
  out.append(2, '\0');
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
  }
  out.append(payload);
  return out;
}

using korvane::testing::readToEnd;

struct Seen {
  std::string protocol;
  std::string firstBytes;
  net::Transport transport;
  bool trustedPeer;
  bool startsAuthenticated;
};

class RunningListener {
 public:
  explicit RunningListener(net::GraphServerConfig config) : config_(std::move(config)) {
    std::promise<std::uint16_t> listening;
    auto listened = listening.get_future();
    config_.onListening = [&listening](std::uint16_t port) { listening.set_value(port); };
    config_.port = 0;
    thread_ = std::thread([this] {
      result_ = net::runGraphServer(config_);
      done_.store(true);
    });
    // A refusal never calls onListening.
    while (listened.wait_for(10ms) != std::future_status::ready && !done_.load()) {
    }
    if (!done_.load()) port_ = listened.get();
  }
  ~RunningListener() { stop(); }

  std::uint16_t port() const { return port_; }
  net::ServerFlags& flags() { return *config_.flags; }
  net::GraphServerConfig& config() { return config_; }
  bool done() const { return done_.load(); }

  // Joins the listener thread; returns how long it took to notice the cleared flag.
  std::chrono::milliseconds stop() {
    auto begin = std::chrono::steady_clock::now();
    net::stopGraphServer(*config_.flags);
    if (thread_.joinable()) thread_.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begin);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const Result<void>& result() const { return result_; }

 private:
  net::GraphServerConfig config_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::uint16_t port_ = 0;
  Result<void> result_;
};

class ListenerTest : public ::testing::Test {
 protected:
  // Handlers that record each connection and answer "<protocol>\n".
  net::ConnectionHandlers recordingHandlers() {
    auto record = [this](std::string protocol) {
      return [this, protocol](tesk::ByteStream& stream, std::string_view firstBytes,
                              const net::ConnectionInfo& info) {
        {
          std::lock_guard lock(mutex);
          seen.push_back({protocol, std::string(firstBytes), info.transport, info.trustedPeer,
                          !info.server.authRequired->load()});
          changed.notify_all();
        }
        (void)stream.write(protocol + "\n");
      };
    };
    return {record("tesk"), record("websocket"), record("json")};
  }

  bool waitSeen(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, korvane::testing::kHangGuard,
                            [&] { return seen.size() >= count; });
  }

  net::GraphServerConfig baseConfig() {
    net::GraphServerConfig config;
    config.handlers = recordingHandlers();
    config.socketPath = (dir / "listener.sock").string();
    return config;
  }

  korvane::testing::TempDir dir;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
};

TEST_F(ListenerTest, RefusesIpv6BeforeListeningWithItsLine) {
  struct Case {
    std::function<void(net::GraphServerConfig&)> setup;
    Error error;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[](net::GraphServerConfig& c) { c.bindAddress = "::1"; }, Error::WindowsIpv4Only,
       "[err] (server): Linux server currently binds IPv4 only; '::1' is not an IPv4 address"},
      {[](net::GraphServerConfig& c) { c.bindAddress = "localhost"; }, Error::ParseFailed, ""},
  };
  for (const Case& c : cases) {
    korvane::testing::LogCapture capture;
    net::GraphServerConfig config = baseConfig();
    c.setup(config);
    auto result = net::runGraphServer(config);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    auto lines = capture.lines();
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
    EXPECT_FALSE(std::filesystem::exists(*config.socketPath));
    EXPECT_FALSE(config.flags->serving.load());
  }
}

TEST_F(ListenerTest, ABusyPortIsAnErrorNamedAfterTheCause) {
  RunningListener first(baseConfig());
  ASSERT_NE(first.port(), 0);
  korvane::testing::LogCapture capture;
  net::GraphServerConfig config = baseConfig();
  config.socketPath = (dir / "other.sock").string();
  config.port = first.port();
  auto result = net::runGraphServer(config);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Error::AddressInUse);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0].rfind(
          "[err] (winserve): bind(127.0.0.1:" + std::to_string(first.port()) + "): errno ", 0),
      0u);
  EXPECT_EQ(lines[1], "[info] (server): graph server stopped");
  EXPECT_FALSE(std::filesystem::exists(dir / "other.sock"));
}

TEST_F(ListenerTest, SniffsEachProtocolOverTcpAndTheLocalSocket) {
  korvane::testing::LogCapture capture;
  RunningListener listener(baseConfig());
  ASSERT_NE(listener.port(), 0);
  EXPECT_TRUE(
      capture.contains("[info] (winserve): graph server listening (linux / "
                       "thread-per-connection): tcp=127.0.0.1:" +
                       std::to_string(listener.port()) + " plaintext"));
  std::string socketPath = *listener.config().socketPath;
  EXPECT_TRUE(capture.contains("[info] (winserve): local socket listening: " + socketPath +
                               " (mode 0600)"));
  struct stat info;
  ASSERT_EQ(::stat(socketPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  struct Case {
    std::string bytes;
    const char* protocol;
    bool local;
  };
  const std::vector<Case> cases = {
      {teskFrame(), "tesk", false},
      {teskFrame("y", 0), "tesk", true},
      {"GET / HTTP/1.1\r\n\r\n", "websocket", false},
      {"{\"op\":\"use\"}\n", "json", true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.protocol);
    int fd = c.local ? connectLocal(socketPath) : connectTcp(listener.port());
    ASSERT_GE(fd, 0);
    // Delivered a byte at a time, the protocol is still decided on four bytes.
    for (char byte : c.bytes.substr(0, 3)) {
      sendAll(fd, std::string_view(&byte, 1));
      std::this_thread::sleep_for(2ms);
    }
    sendAll(fd, std::string_view(c.bytes).substr(3));
    EXPECT_EQ(readToEnd(fd), std::string(c.protocol) + "\n");
    ::close(fd);
    ASSERT_TRUE(waitSeen(i + 1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[i].protocol, c.protocol);
    // The handler gets the whole first message.
    EXPECT_EQ(seen[i].firstBytes, c.bytes);
    EXPECT_EQ(seen[i].transport, c.local ? net::Transport::kLocalSocket : net::Transport::kTcp);
    EXPECT_TRUE(seen[i].trustedPeer);
  }

  // No handler runs for a first message that never completes, nor for one that
  // breaks the framing rules: fewer than four bytes, half a frame, a head without
  // its blank line, each followed by a close; a "GREM" stream and a frame of another
  // version, closed once their 28 header bytes are in.
  for (const std::string& bytes :
       {std::string("TES"), teskFrame().substr(0, 20), std::string("GET / HTTP/1.1\r\n")}) {
    int fd = connectTcp(listener.port());
    sendAll(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(readToEnd(fd), "");
    ::close(fd);
  }
  std::string otherVersion = teskFrame();
  otherVersion[4] = 2;
  for (const std::string& bytes : {"GREM" + teskFrame().substr(4), otherVersion}) {
    int fd = connectTcp(listener.port());
    sendAll(fd, bytes.substr(0, 28));
    EXPECT_EQ(readToEnd(fd), "");
    ::close(fd);
  }
  listener.stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.size(), cases.size());
  EXPECT_FALSE(std::filesystem::exists(socketPath));
}

// An open server (no users) serves full rights to local peers only.
TEST_F(ListenerTest, PeersFromOtherHostsMustAuthenticateOnAnOpenServer) {
  in_addr other{};
  bool found = false;
  ifaddrs* addresses = nullptr;
  ASSERT_EQ(::getifaddrs(&addresses), 0);
  for (ifaddrs* a = addresses; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    in_addr candidate = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
    if ((ntohl(candidate.s_addr) >> 24) != 127) {
      other = candidate;
      found = true;
      break;
    }
  }
  ::freeifaddrs(addresses);
  if (!found) GTEST_SKIP() << "no non-loopback IPv4 address on this host";

  korvane::testing::LogCapture capture;
  net::GraphServerConfig config = baseConfig();
  config.bindAddress = "0.0.0.0";
  RunningListener listener(std::move(config));
  ASSERT_NE(listener.port(), 0);
  EXPECT_TRUE(capture.contains("clients that are not on this host must authenticate"));
  for (in_addr address : {in_addr{htonl(INADDR_LOOPBACK)}, other}) {
    int fd = connectTcp(listener.port(), address);
    ASSERT_GE(fd, 0);
    sendAll(fd, teskFrame());
    EXPECT_EQ(readToEnd(fd), "tesk\n");
    ::close(fd);
  }
  ASSERT_TRUE(waitSeen(2));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(seen[0].trustedPeer);
  EXPECT_TRUE(seen[0].startsAuthenticated);
  EXPECT_FALSE(seen[1].trustedPeer);
  EXPECT_FALSE(seen[1].startsAuthenticated);
}

TEST_F(ListenerTest, StopsPromptlyWhenTheFlagClearsEvenWithIdleConnections) {
  korvane::testing::LogCapture capture;
  net::GraphServerConfig config = baseConfig();
  // A grace far longer than the stop needs: a stop that waited for the idle clients
  // to leave by themselves would run it out and report the shutdown unclean.
  config.connectionGrace = 60s;
  auto entered = std::make_shared<std::promise<void>>();
  config.handlers.tesk = [entered](tesk::ByteStream& stream, std::string_view,
                                   const net::ConnectionInfo&) {
    entered->set_value();
    char buffer[64];
    while (true) {
      auto n = stream.read(buffer);
      if (!n || *n == 0) return;
    }
  };
  RunningListener listener(std::move(config));
  ASSERT_NE(listener.port(), 0);
  // Idle connections: one not yet sniffed, one inside a handler that reads on.
  int unsniffed = connectTcp(listener.port());
  ASSERT_GE(unsniffed, 0);
  sendAll(unsniffed, "TE");
  int reading = connectLocal(*listener.config().socketPath);
  ASSERT_GE(reading, 0);
  sendAll(reading, teskFrame());
  entered->get_future().wait();
  listener.stop();
  ASSERT_TRUE(listener.result().has_value());
  EXPECT_TRUE(listener.flags().cleanShutdown.load());
  EXPECT_FALSE(listener.flags().serving.load());
  EXPECT_EQ(readToEnd(unsniffed), "");
  EXPECT_EQ(readToEnd(reading), "");
  ::close(unsniffed);
  ::close(reading);
  EXPECT_TRUE(capture.contains("[info] (server): graph server stopped"));
}

TEST_F(ListenerTest, AHandlerThatOutlivesTheGracePeriodClearsTheCleanShutdownFlag) {
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  net::GraphServerConfig config = baseConfig();
  config.connectionGrace = 100ms;
  config.handlers.tesk = [released, entered](tesk::ByteStream&, std::string_view,
                                             const net::ConnectionInfo&) {
    entered->set_value();
    released.wait();
  };
  RunningListener listener(std::move(config));
  ASSERT_NE(listener.port(), 0);
  int fd = connectTcp(listener.port());
  sendAll(fd, teskFrame());
  entered->get_future().wait();
  listener.stop();
  EXPECT_FALSE(listener.flags().cleanShutdown.load());
  release->set_value();
  EXPECT_EQ(readToEnd(fd), "");
  ::close(fd);
}

TEST_F(ListenerTest, AShutdownRequestAndSignalsStopTheServer) {
  // A handler doing what an accepted shutdown request does.
  {
    net::GraphServerConfig config = baseConfig();
    config.handlers.tesk = [](tesk::ByteStream&, std::string_view,
                              const net::ConnectionInfo& info) {
      info.server.running->store(false);
      info.server.onShutdown();
    };
    RunningListener listener(std::move(config));
    ASSERT_NE(listener.port(), 0);
    int fd = connectLocal(*listener.config().socketPath);
    sendAll(fd, teskFrame());
    listener.join();
    EXPECT_TRUE(listener.result().has_value());
    EXPECT_TRUE(listener.flags().stopping.load());
    ::close(fd);
  }
  for (int signal : {SIGTERM, SIGINT}) {
    RunningListener listener(baseConfig());
    ASSERT_NE(listener.port(), 0);
    ::raise(signal);
    listener.join();
    EXPECT_TRUE(listener.result().has_value());
  }
  // With no server running the signals change nothing and end nothing.
  ::raise(SIGTERM);
  ::raise(SIGINT);
  SUCCEED();
}

TEST_F(ListenerTest, TheJsonLineFallbackAnswersEachNonEmptyLine) {
  net::GraphServerConfig config = baseConfig();
  config.handlers.jsonLines = nullptr;
  config.handlers.webSocket = nullptr;
  RunningListener listener(std::move(config));
  ASSERT_NE(listener.port(), 0);
  const std::string notImplemented =
      "{\"status\":\"error\",\"code\":\"NotImplemented\",\"message\":\"NotImplemented\"}\n";
  int fd = connectTcp(listener.port());
  sendAll(fd, "\n\n{\"x\":1}\n{\"y\"");
  sendAll(fd, ":2}\r\n");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(readToEnd(fd), notImplemented + notImplemented);
  ::close(fd);

  listener.flags().authRequired.store(true);
  fd = connectTcp(listener.port());
  sendAll(fd, "{\"op\":\"use\"}\n");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(readToEnd(fd),
            "{\"status\":\"error\",\"code\":\"Unauthorized\",\"message\":\"Unauthorized\"}\n");
  ::close(fd);

  fd = connectLocal(*listener.config().socketPath);
  sendAll(fd, "GET /gremlin HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n");
  sendAll(fd, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  EXPECT_EQ(readToEnd(fd),
            "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n"
            "Connection: close\r\n\r\nNotImplemented\n");
  ::close(fd);
}

// --- Connection limits -------------------------------------------------------

// Whether the server closed `fd`: end of stream or a reset. The wait is a guard
// against a hung test, far longer than any deadline the tests set for the server.
bool closedByServer(int fd) {
  pollfd polled{fd, POLLIN, 0};
  if (::poll(&polled, 1, static_cast<int>(korvane::testing::kHangGuard.count())) <= 0) return false;
  char buffer[256];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool stillOpen(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Connects until a connection is served (answered "tesk\n"), for as long as the
// server is still counting connections that just closed (it learns of a close when
// it next looks).
bool servedSoon(const std::function<int()>& connect) {
  return korvane::testing::eventually([&] {
    int fd = connect();
    if (fd < 0) return false;
    sendAll(fd, teskFrame());
    bool served = readToEnd(fd) == "tesk\n";
    ::close(fd);
    return served;
  });
}

TEST_F(ListenerTest, BeyondTheCapConnectionsCloseAtOnceAndTheLocalSocketKeepsItsPlaces) {
  korvane::testing::LogCapture capture;
  net::GraphServerConfig config = baseConfig();
  // Two of the eight places are kept for the local socket.
  config.connections.maxConnections = 8;
  config.connections.frameTimeout = 600s;
  RunningListener listener(std::move(config));
  ASSERT_NE(listener.port(), 0);
  EXPECT_TRUE(
      capture.contains("[info] (winserve): connections: at most 8 open (2 kept for the "
                       "local socket; descriptor limit "));
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(connectTcp(listener.port()));
    ASSERT_GE(idle.back(), 0);
  }
  // Connections are accepted in order: the seventh finds the TCP places taken.
  // It is closed by the refusal (the frame deadline is far off: the idle ones are still
  // open below).
  int refused = connectTcp(listener.port());
  ASSERT_GE(refused, 0);
  EXPECT_TRUE(closedByServer(refused));
  ::close(refused);
  EXPECT_TRUE(capture.contains(
      "[warn] (winserve): connection refused: 6 connections open, the limit is 8"));

  // An operator on the local socket still gets in, twice over.
  const std::string path = *listener.config().socketPath;
  int first = connectLocal(path);
  int second = connectLocal(path);
  for (int fd : {first, second}) {
    sendAll(fd, teskFrame());
    EXPECT_EQ(readToEnd(fd), "tesk\n");
    ::close(fd);
  }
  for (int fd : idle) EXPECT_TRUE(stillOpen(fd));

  // Places freed by closing connections are taken again.
  ::close(idle.back());
  idle.pop_back();
  EXPECT_TRUE(servedSoon([&] { return connectTcp(listener.port()); }));
  for (int fd : idle) ::close(fd);
}

// Twenty silent peers and twenty that send a frame a byte at a time, every 50 ms.
class HeldPeers {
 public:
  explicit HeldPeers(std::uint16_t port) {
    for (int i = 0; i < 20; ++i) {
      silent.push_back(connectTcp(port));
      slow.push_back(connectTcp(port));
    }
    trickle_ = std::thread([this] {
      const std::string frame = teskFrame(std::string(1000, 'x'));
      for (std::size_t i = 0; i < frame.size() && !done_.load(); ++i) {
        for (int fd : slow) (void)::send(fd, &frame[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~HeldPeers() {
    stopTrickle();
    for (int fd : silent) ::close(fd);
    for (int fd : slow) ::close(fd);
  }
  void stopTrickle() {
    done_.store(true);
    if (trickle_.joinable()) trickle_.join();
  }

  std::vector<int> silent;
  std::vector<int> slow;

 private:
  std::atomic<bool> done_{false};
  std::thread trickle_;
};

TEST_F(ListenerTest, FreshClientsAreServedWhileSilentAndSlowPeersAreHeld) {
  net::GraphServerConfig config = baseConfig();
  config.connections.maxConnections = 64;
  // Far beyond the test: the held peers can only be closed by a fault.
  config.connections.frameTimeout = 600s;
  RunningListener listener(std::move(config));
  ASSERT_NE(listener.port(), 0);
  HeldPeers held(listener.port());

  for (int i = 0; i < 10; ++i) {
    int fd = i % 2 == 0 ? connectTcp(listener.port()) : connectLocal(*listener.config().socketPath);
    sendAll(fd, teskFrame());
    EXPECT_EQ(readToEnd(fd), "tesk\n");
    ::close(fd);
  }
  // They were served while every held peer was still waiting.
  held.stopTrickle();
  for (int fd : held.silent) EXPECT_TRUE(stillOpen(fd));
  for (int fd : held.slow) EXPECT_TRUE(stillOpen(fd));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.size(), 10u);
}

TEST_F(ListenerTest, SilentAndSlowPeersAreClosedAtTheFrameDeadline) {
  korvane::testing::LogCapture capture;
  net::GraphServerConfig config = baseConfig();
  config.connections.maxConnections = 64;
  config.connections.frameTimeout = 500ms;
  RunningListener listener(std::move(config));
  ASSERT_NE(listener.port(), 0);

  const auto opened = std::chrono::steady_clock::now();
  HeldPeers held(listener.port());
  // Closed at the deadline, not before, without a reply. The first peer's deadline
  // is the earliest.
  EXPECT_TRUE(closedByServer(held.silent.front()));
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 500ms);
  for (int fd : held.silent) EXPECT_TRUE(closedByServer(fd));
  for (int fd : held.slow) EXPECT_TRUE(closedByServer(fd));
  held.stopTrickle();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(seen.empty());
  // Logged once the closes are done, after the peers may have seen them.
  EXPECT_TRUE(capture.waitFor("connection(s) that sent no complete first message within 500 ms"));
}

TEST_F(ListenerTest, RunningOutOfDescriptorsShedsNewConnectionsWithoutSpinning) {
  korvane::testing::LogCapture capture;
  RunningListener listener(baseConfig());
  ASSERT_NE(listener.port(), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));

  // Every descriptor below a lowered limit taken: the server cannot accept.
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest) + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);

  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(listener.port());
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) {
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
  }
  // Each waiting connection is closed, one at a time, not left in the backlog.
  // (Nothing is checked while descriptors are out: a failing check needs some.)
  int closed = 0;
  for (int fd : clients) closed += closedByServer(fd) ? 1 : 0;
  std::this_thread::sleep_for(300ms);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);

  for (int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : clients) ::close(fd);
  EXPECT_EQ(closed, 3);
  auto cpu = [](const rusage& usage) {
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  EXPECT_LT(cpu(after) - cpu(before), 300ms);
  EXPECT_TRUE(capture.contains("[warn] (winserve): accept(): errno 24 — out of descriptors"));
  // With descriptors back, connections are served again.
  EXPECT_TRUE(servedSoon([&] { return connectTcp(listener.port()); }));
}

// The TESK handler's own deadlines, once a connection is served.
class TeskDeadlineTest : public ListenerTest {
 protected:
  // The frame tests leave the idle timeout far beyond them, so that only the frame
  // timeout can close their connections.
  net::GraphServerConfig teskConfig(std::chrono::milliseconds idleTimeout = 600s) {
    net::GraphServerConfig config = baseConfig();
    config.handlers.tesk = nullptr;  // the real TESK connection
    config.connections.frameTimeout = 200ms;
    config.connections.idleTimeout = idleTimeout;
    return config;
  }

  // Sends mcp_hello and reads its two reply frames (an empty result, then end); false
  // when the connection ended first.
  static bool hello(int fd) {
    sendAll(fd, teskFrame());
    std::string replies;
    char buffer[64];
    while (replies.size() < 56) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      replies.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(replies.size(), 56u);
    return true;
  }

  // Runs `check` on a connection that has been answered its hello, on a listener of a
  // fresh `makeConfig()` whose frame timeout starts as it sets it. A loaded machine may
  // not send the hello within it: then the deadline rightly came first, and a listener
  // starts again with twice the frame timeout.
  template <class MakeConfig, class Check>
  void afterHello(MakeConfig makeConfig, Check check) {
    for (std::chrono::milliseconds frame = makeConfig().connections.frameTimeout;; frame *= 2) {
      SCOPED_TRACE("frame timeout " + std::to_string(frame.count()) + " ms");
      ASSERT_LE(frame, korvane::testing::kHangGuard) << "no hello was answered in time";
      net::GraphServerConfig attempt = makeConfig();
      attempt.connections.frameTimeout = frame;
      RunningListener listener(std::move(attempt));
      ASSERT_NE(listener.port(), 0);
      int fd = connectTcp(listener.port());
      ASSERT_GE(fd, 0);
      const auto answered = std::chrono::steady_clock::now();
      const bool greeted = hello(fd);
      if (greeted) check(listener, fd, answered);
      ::close(fd);
      if (greeted) return;
    }
  }
};

TEST_F(TeskDeadlineTest, AnAuthenticatedConnectionMayIdleUpToTheIdleTimeout) {
  afterHello([&] { return teskConfig(1500ms); },
             [](RunningListener&, int fd, auto beforeHello) {
               // The server's idle time starts after its answer, so after the hello was sent.
               EXPECT_TRUE(closedByServer(fd));
               EXPECT_GE(std::chrono::steady_clock::now() - beforeHello, 1500ms);
             });
}

TEST_F(TeskDeadlineTest, AFrameBegunMustBeCompleteWithinTheFrameTimeout) {
  afterHello([&] { return teskConfig(); },
             [](RunningListener& listener, int fd, auto) {
               sendAll(fd, teskFrame().substr(0, 10));
               EXPECT_TRUE(closedByServer(fd));

               // The first frame too, when it was handed over unfinished: 64 KiB of a larger
               // frame, then nothing more.
               int first = connectTcp(listener.port());
               sendAll(first, teskFrame(std::string(200 * 1024, 'x')).substr(0, 70 * 1024));
               EXPECT_TRUE(closedByServer(first));
               ::close(first);
             });
}

TEST_F(TeskDeadlineTest, AnUnauthenticatedConnectionGetsOnlyTheFrameTimeoutBetweenFrames) {
  auto unauthenticated = [&] {
    net::GraphServerConfig config = teskConfig();
    config.flags->authRequired.store(true);
    return config;
  };
  afterHello(unauthenticated,
             [](RunningListener&, int fd, auto) { EXPECT_TRUE(closedByServer(fd)); });
}

}  // namespace
}  // namespace korvane::server::net
