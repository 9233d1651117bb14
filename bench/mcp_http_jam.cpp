// korvanedb-mcp's HTTP transport under a slow-body flood: how long a fresh client's
// `ping` takes (tried again on a new connection whenever one ends unanswered) while 64 or 100
// attackers each hold connections that send a whole head announcing a 1,000-byte body and then one
// byte. Each attacker opens a new connection as soon as the server closes its last one, so the
// attack never lets up. In open mode the fresh client needs nothing; in guarded mode (the embedding
// library's endpoint) it presents the bearer token and the attackers present none.
//
// The raw floor beside them: the same ping with no attacker.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/local_backend.h"
#include "access/local_engine.h"
#include "base/log.h"
#include "bench_support.h"
#include "mcp/http/http_transport.h"
#include "mcp_http_server.h"
#include "tests/support/loopback.h"

namespace {

using korvane::bench::checkOrExit;
namespace mcp = korvane::mcp;

void check(bool ok, const char* what) { checkOrExit("mcp_http_jam bench", ok, what); }

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
// Far beyond any jam the transport may still have: a fresh client that waits this
// long has met a server that does not serve it.
constexpr int kFreshClientWaitSeconds = 120;

std::string head(std::uint16_t port, std::size_t length, std::string_view extra = "") {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
         "\r\n" + std::string(extra) + "\r\n";
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

using Transport = korvane::bench::McpHttpServer;

struct World {
  korvane::bench::Scratch scratch{"mcp_http_jam"};
  std::unique_ptr<korvane::access::LocalEngine> engine;
  std::unique_ptr<korvane::access::LocalBackend> backend;
  Transport open;
  Transport guarded;

  World() {
    korvane::log::setLevel(korvane::log::Level::kError);
    auto opened =
        korvane::access::LocalEngine::open((scratch.path() / "data").string(), 1ull << 30);
    check(opened.has_value(), "open engine");
    engine = std::move(*opened);
    backend = std::make_unique<korvane::access::LocalBackend>(engine->registry());
    for (Transport* transport : {&open, &guarded}) {
      transport->options.backend = backend.get();
      transport->options.database = "default";
    }
    guarded.options.guarded = true;
    guarded.options.token = std::string(kToken);
    open.start();
    guarded.start();
  }
};

World& world() {
  static World instance;
  return instance;
}

// `count` connections that each send a head announcing 1,000 bytes and one byte of
// the body, then wait; whichever the server closes (or answers) is opened again at
// once, from one thread.
class Attackers {
 public:
  Attackers(std::uint16_t port, std::size_t count) : port_(port), fds_(count, -1) {
    for (int& fd : fds_) fd = openOne();
    thread_ = std::thread([this] { run(); });
  }
  ~Attackers() {
    stop_.store(true);
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::size_t reopened() const { return reopened_.load(); }

 private:
  int openOne() {
    const int fd = korvane::testing::connectLoopback(port_);
    if (fd < 0) return -1;
    sendAll(fd, head(port_, 1000) + "{");
    return fd;
  }

  void run() {
    std::vector<pollfd> polled(fds_.size());
    char buffer[4096];
    while (!stop_.load()) {
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) fds_[i] = openOne();
        polled[i] = pollfd{fds_[i], POLLIN, 0};
      }
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (polled[i].revents == 0) continue;
        const ssize_t got = ::recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) continue;  // an answer: read on until the server closes
        ::close(fds_[i]);
        fds_[i] = -1;
        reopened_.fetch_add(1);
      }
    }
  }

  std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> reopened_{0};
  std::thread thread_;
};

// One ping over a new connection; whether it was answered 200.
bool pingOnce(std::uint16_t port, bool withToken, std::chrono::steady_clock::time_point until) {
  const int fd = korvane::testing::connectLoopback(port);
  if (fd < 0) return false;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      until - std::chrono::steady_clock::now());
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(std::max<std::int64_t>(left.count(), 1000) / 1'000'000);
  wait.tv_usec = static_cast<suseconds_t>(std::max<std::int64_t>(left.count(), 1000) % 1'000'000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string token =
      withToken ? "Authorization: Bearer " + std::string(kToken) + "\r\n" : "";
  sendAll(fd, head(port, kPing.size(), token) + std::string(kPing));
  const std::string answer = korvane::testing::readToEnd(fd);
  ::close(fd);
  return answer.rfind("HTTP/1.1 200 OK", 0) == 0;
}

// A client's ping, tried again on a new connection whenever one ends unanswered;
// whether it was answered within the wait.
bool freshPing(std::uint16_t port, bool withToken) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(kFreshClientWaitSeconds);
  while (std::chrono::steady_clock::now() < until) {
    if (pingOnce(port, withToken, until)) return true;
  }
  return false;
}

// Arguments: the attackers' count, and 1 for guarded mode.
void BM_FreshPingUnderSlowBodies(benchmark::State& state) {
  const bool guarded = state.range(1) != 0;
  Transport& transport = guarded ? world().guarded : world().open;
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Attackers attackers(transport.port(), count);
    // Time for the transport to take them in before the client comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(count == 0 ? 0 : 500));
    const auto started = std::chrono::steady_clock::now();
    const bool served = freshPing(transport.port(), guarded);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    check(served, "the fresh ping");
    state.SetIterationTime(took.count());
  }
}

}  // namespace

// 0 attackers: the floor.
BENCHMARK(BM_FreshPingUnderSlowBodies)
    ->ArgNames({"attackers", "guarded"})
    ->Args({0, 0})
    ->Args({64, 0})
    ->Args({100, 0})
    ->Args({0, 1})
    ->Args({64, 1})
    ->Args({100, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
  world();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
