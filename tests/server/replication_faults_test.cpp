// The link between a leader and its standby cut, paused and slowed by a small TCP
// proxy: once the link heals the standby holds what the leader holds.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/query/script_execution.h"
#include "engine/storage/registry.h"
#include "engine/values/bytecode_format.h"
#include "server/replication_leader.h"
#include "server/replication_standby.h"
#include "server/replication_term.h"
#include "support/temp_dir.h"

namespace korvane::server {
namespace {

using namespace std::chrono_literals;

// Forwards loopback connections to `target`. While paused it refuses connections and
// passes no bytes; cut() ends every connection it carries.
class FaultyLink {
 public:
  // Binding with port 0, left by the zeroed address, lets the kernel pick a free port, and
  // getsockname reads back which one. The accept thread starts last, once the socket is listening.
  explicit FaultyLink(std::uint16_t target) : target_(target) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listen_, 16);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters. running_ goes false first so the accept loop and pumps held by a pause can
  // leave, and cut() wakes pumps blocked in recv. The acceptor is joined before pumps_ is walked,
  // because it is the thread that adds to it.
  ~FaultyLink() {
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
    // Shutdown rather than close wakes a pump blocked in recv, and keeps the descriptor's number
    // from being reused while open_ still lists it.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  void setPaused(bool paused) { paused_ = paused; }
  void setDelay(std::chrono::milliseconds delay) { delayMillis_ = static_cast<int>(delay.count()); }

 private:
  void acceptLoop() {
    while (running_) {
      pollfd wait{listen_, POLLIN, 0};
      // The 50 ms timeout brings the loop back to running_ even when nobody connects, so joining
      // this thread does not wait on a blocking accept.
      if (::poll(&wait, 1, 50) != 1) continue;
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (paused_) {
        ::close(client);
        continue;
      }
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(target_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      // cut() walks open_ from the test's thread, so both ends are added under the lock. Each
      // connection gets two pumps, one for each direction.
      std::lock_guard lock(mutex_);
      open_.push_back(client);
      open_.push_back(server);
      pumps_.emplace_back([this, client, server] { pump(client, server); });
      pumps_.emplace_back([this, server, client] { pump(server, client); });
    }
  }

  // Copies bytes one way until either end fails or closes. It then shuts down both sockets, so the
  // opposite pump's recv returns as well and the connection ends as a whole.
  void pump(int from, int to) {
    char buffer[16384];
    for (;;) {
      // Bytes read just before or during a pause are held in the buffer and sent after it, so a
      // pause delays data without losing it.
      ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      while (paused_ && running_) std::this_thread::sleep_for(5ms);
      if (int delay = delayMillis_; delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // would end the test process.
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
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

// The registry is declared after the folder, so it is destroyed first, while its files' folder
// object still exists.
struct Node {
  testing::TempDir folder;
  std::unique_ptr<storage::Registry> registry;
  std::shared_ptr<ReplicationTerm> term;
  Node() {
    registry = std::move(*storage::Registry::init((folder / "data").string(), 64ull << 20, std::nullopt));
    term = *ReplicationTerm::load((folder / "data").string());
  }
  // The script's results as text, or the error's name.
  std::string answer(std::string_view script) {
    query::ScriptRequest request{.database = "local", .script = script};
    auto result = query::runGremlinScript(*registry, request);
    if (!result.ok()) return std::string(errorName(*result.error));
    return query::formatBytecode(result.value);
  }
};

// Short heartbeat, reconnect and watchdog times let a broken link be picked up again well within
// the test's 20 s wait. The failover base is ten minutes, longer than the 20 rounds can wait
// together (20 × 20 s = 400 s).
ReplicationConfig linkConfig(std::string instance) {
  ReplicationConfig config;
  config.instanceName = std::move(instance);
  config.timings.heartbeatMillis = 100;
  config.timings.idlePassMillis = 5;
  config.timings.failoverBaseMillis = 600000;  // no failover in this test
  config.timings.reconnectPauseMillis = 50;
  config.timings.watchdogTickMillis = 50;
  return config;
}

TEST(ReplicationFaults, TheStandbyConvergesAfterEveryCutPauseAndDelay) {
  Node leaderNode;
  Node standbyNode;
  (void)leaderNode.answer("g.addV('person').property('n',0)");
  auto leader = ReplicationLeader::start(*leaderNode.registry, linkConfig("a"), leaderNode.term);
  ASSERT_TRUE(leader);
  // The standby is given the link's port, not the leader's, so its traffic passes through the
  // proxy. The leader has to be started first because its port is the link's target.
  FaultyLink link((*leader)->port());
  auto standby = ReplicationStandby::start(*standbyNode.registry, linkConfig("b"),
                                           "127.0.0.1:" + std::to_string(link.port()),
                                           standbyNode.term, nullptr);
  ASSERT_TRUE(standby);

  // A new seed each run varies the faults; the trace prints it on failure, so the same choices can
  // be drawn again.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const char* const kContent[] = {"g.V().id()", "g.V().values('n')", "g.V().out().id()"};
  int next = 1;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int fault = static_cast<int>(random() % 3);
    if (fault == 0) link.cut();
    if (fault == 1) link.setPaused(true);
    // The delay is 0 to 19 ms for each chunk a pump reads, in both directions.
    if (fault == 2) link.setDelay(std::chrono::milliseconds(random() % 20));
    const int writes = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < writes; ++i, ++next) {
      std::string script = "g.addV('person').property('n'," + std::to_string(next) + ")";
      // About a third of the writes add an edge between earlier numbers, from 0 to next - 1; with
      // next at 1 both ends are the vertex made before replication began. An edge write uses up
      // its number too, so a later pick may match no vertex.
      if (random() % 3 == 0) {
        script = "g.V().has('n'," + std::to_string(random() % next) +
                 ").addE('knows').to(__.V().has('n'," + std::to_string(random() % next) + "))";
      }
      (void)leaderNode.answer(script);
    }
    // Half of the cut rounds cut again after the writes, when the standby may have reconnected and
    // be partway through catching up.
    if (fault == 0 && random() % 2 == 0) link.cut();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
    link.setPaused(false);
    link.setDelay(0ms);
    // The leader gets no writes while this loop polls, so its answers stand still and the standby
    // only has to catch up. All three queries must agree in the same pass.
    bool same = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!same && std::chrono::steady_clock::now() < until) {
      same = true;
      for (const char* query : kContent) {
        if (leaderNode.answer(query) != standbyNode.answer(query)) same = false;
      }
      if (!same) std::this_thread::sleep_for(20ms);
    }
    // Asked again after the loop so that a timeout reports which query differs and both answers.
    for (const char* query : kContent) {
      ASSERT_EQ(standbyNode.answer(query), leaderNode.answer(query)) << query;
    }
  }
  (*standby)->stop();
  (*leader)->stop();
}

}  // namespace
}  // namespace korvane::server
