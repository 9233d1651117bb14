// The replication port before a peer has proven the fleet secret: the gate that moves
// every pending handshake on from the accept thread, on a made-up clock, and a leader
// that many idle connections cost no thread while a standby still registers.

#include "server/replication/replication_gate.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "replication_test_node.h"
#include "server/replication/replication_channel.h"
#include "server/replication/replication_leader.h"
#include "server/replication/replication_messages.h"
#include "support/eventually.h"
#include "support/loopback.h"

namespace korvane::server::replication {
namespace {

const ReplicationTrust kTrust{"a fleet secret"};

// The gate's end of a connection (non-blocking, as accepted) and the peer's end.
struct Pair {
  UniqueFd gate;
  UniqueFd peer;
};

Pair connectedPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return Pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Whether the gate closed the peer's connection, once its greeting is read.
bool closedAfterGreeting(int peer) {
  char greeting[kLeaderGreetingBytes];
  std::size_t got = 0;
  while (got < sizeof greeting) {
    const ssize_t n = ::recv(peer, greeting + got, sizeof greeting - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return korvane::testing::closedByPeer(peer);
}

// Whether the gate still holds the peer's connection: nothing more to read, no end.
bool stillWaiting(int peer) {
  char buffer[kLeaderGreetingBytes + 1];
  const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
  if (n == static_cast<ssize_t>(kLeaderGreetingBytes)) {
    (void)::recv(peer, buffer, kLeaderGreetingBytes, 0);
    return stillWaiting(peer);
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Moves the gate on, at the fixed moment `now`, until `done` or the peer's side ended
// (`peerDone`); what registered meanwhile.
std::vector<RegisteredStandby> drive(HandshakeGate& gate, std::int64_t now,
                                     const std::function<bool(std::uint64_t)>& acceptTerm,
                                     const std::function<bool()>& peerDone) {
  std::vector<RegisteredStandby> registered;
  korvane::testing::eventually([&] {
    std::vector<pollfd> polled;
    gate.pollSet(polled);
    if (!polled.empty()) ::poll(polled.data(), polled.size(), 10);
    for (auto& standby : gate.advance(polled, now, acceptTerm)) {
      registered.push_back(std::move(standby));
    }
    return !registered.empty() || gate.pending() == 0 || peerDone();
  });
  return registered;
}

// A standby of its own thread on the peer's end: the handshake, then `then`.
struct HandPlayedStandby {
  std::atomic<bool> done{false};
  std::optional<Result<std::uint64_t>> leaderTerm;
  std::thread thread;

  HandPlayedStandby(UniqueFd socket, ReplicationTrust trust, std::uint64_t ownTerm,
                    std::function<void(ReplicationChannel&)> then) {
    thread = std::thread([this, socket = std::move(socket), trust, ownTerm, then]() mutable {
      ReplicationChannel channel(std::move(socket));
      leaderTerm = standbyHandshake(channel, trust, ownTerm);
      if (*leaderTerm && then) then(channel);
      // Held open until the gate has decided.
      char byte;
      (void)channel.readExact(&byte, 1);
      done.store(true);
    });
  }
  ~HandPlayedStandby() { thread.join(); }
};

TEST(HandshakeGate, AStandbyThatProvesTheSecretIsHandedOverWithItsName) {
  HandshakeGate gate(kTrust);
  Pair pair = connectedPair();
  gate.admit(std::move(pair.gate), 7, 0);
  std::optional<std::uint64_t> askedTerm;
  std::vector<RegisteredStandby> registered;
  {
    HandPlayedStandby standby(std::move(pair.peer), kTrust, 3, [](ReplicationChannel& channel) {
      (void)channel.send(encodeRegister("b"));
    });
    registered = drive(
        gate, 0,
        [&](std::uint64_t term) {
          askedTerm = term;
          return true;
        },
        [&] { return standby.done.load(); });
    ASSERT_EQ(registered.size(), 1u);
    // Ends the standby's wait.
    registered.front().socket.reset();
    ASSERT_TRUE(korvane::testing::eventually([&] { return standby.done.load(); }));
    ASSERT_TRUE(standby.leaderTerm && *standby.leaderTerm);
    EXPECT_EQ(**standby.leaderTerm, 7u);
  }
  EXPECT_EQ(askedTerm, 3u);
  EXPECT_EQ(registered.front().name, "b");
  EXPECT_EQ(gate.pending(), 0u);
}

TEST(HandshakeGate, WhatIsNotAProvenRegistrationIsClosed) {
  struct Case {
    const char* what;
    ReplicationTrust trust;
    bool termAccepted;
    std::string sent;  // after the handshake
  };
  std::string tooLong;
  appendReplicationHeader(tooLong, ReplicationMessageType::kRegister,
                          static_cast<std::uint32_t>(3 + kMaxInstanceNameBytes));
  const Case cases[] = {
      {"the wrong secret", ReplicationTrust{"another secret"}, true, encodeRegister("b")},
      {"a term the leader does not accept", kTrust, false, encodeRegister("b")},
      {"a heartbeat instead of a registration", kTrust, true, encodeHeartbeat(1)},
      {"a registration longer than a name", kTrust, true, tooLong},
      {"a registration body that is no name", kTrust, true,
       encodeReplicationMessage(ReplicationMessageType::kRegister,
                                "\x02\x05"
                                "ab")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandshakeGate gate(kTrust);
    Pair pair = connectedPair();
    gate.admit(std::move(pair.gate), 1, 0);
    const std::string sent = c.sent;
    HandPlayedStandby standby(std::move(pair.peer), c.trust, 0,
                              [sent](ReplicationChannel& channel) { (void)channel.send(sent); });
    const auto registered = drive(
        gate, 0, [&](std::uint64_t) { return c.termAccepted; },
        [&] { return standby.done.load(); });
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(gate.pending(), 0u);
    // Its end reads the close (the standby's side saw the end of the stream).
    EXPECT_TRUE(korvane::testing::eventually([&] { return standby.done.load(); }));
  }
}

TEST(HandshakeGate, AConnectionThatDoesNotRegisterInTimeIsClosed) {
  HandshakeGate gate(kTrust, GateLimits{.maxPending = 4, .deadlineMillis = 1000});
  Pair pair = connectedPair();
  gate.admit(std::move(pair.gate), 1, 5000);
  EXPECT_EQ(gate.untilNextDeadline(5000), 1000);
  std::vector<pollfd> none;
  EXPECT_TRUE(gate.advance(none, 5999, {}).empty());
  EXPECT_EQ(gate.pending(), 1u);
  EXPECT_EQ(gate.untilNextDeadline(5999), 1);
  EXPECT_TRUE(stillWaiting(pair.peer.get()));
  EXPECT_TRUE(gate.advance(none, 6000, {}).empty());
  EXPECT_EQ(gate.pending(), 0u);
  EXPECT_EQ(gate.untilNextDeadline(6000), -1);
  EXPECT_TRUE(korvane::testing::closedByPeer(pair.peer.get()));
}

TEST(HandshakeGate, ANewcomerBeyondTheCapClosesTheOldest) {
  HandshakeGate gate(kTrust, GateLimits{.maxPending = 2, .deadlineMillis = 1000});
  std::vector<UniqueFd> peers;
  for (int i = 0; i < 3; ++i) {
    Pair pair = connectedPair();
    gate.admit(std::move(pair.gate), 1, 0);
    peers.push_back(std::move(pair.peer));
  }
  EXPECT_EQ(gate.pending(), 2u);
  EXPECT_TRUE(closedAfterGreeting(peers[0].get()));
  EXPECT_TRUE(stillWaiting(peers[1].get()));
  EXPECT_TRUE(stillWaiting(peers[2].get()));
}

std::size_t threadCount() {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// A standby played by hand over TCP: registers as `name` and reads until the first
// snapshot has come whole.
void registerAndTakeTheSnapshot(std::uint16_t port, const std::string& name,
                                std::unique_ptr<ReplicationChannel>& kept) {
  auto channel = ReplicationChannel::connectTo("127.0.0.1", port, 10'000);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(standbyHandshake(**channel, kTrust, 0));
  ASSERT_TRUE((*channel)->send(encodeRegister(name)));
  for (;;) {
    auto header = (*channel)->readHeader();
    ASSERT_TRUE(header);
    ASSERT_TRUE((*channel)->discard(header->length));
    if (header->type == static_cast<std::uint8_t>(ReplicationMessageType::kSnapshotEnd)) break;
  }
  kept = std::move(*channel);
}

TEST(ReplicationGate, IdleConnectionsTakeNoThreadAndAStandbyStillRegisters) {
  ReplicationTestNode node;
  ASSERT_TRUE(node.run("g.addV('person')").ok());
  ReplicationConfig config;
  config.instanceName = "a";
  config.trust = kTrust;
  config.timings.heartbeatMillis = 200;
  config.timings.idlePassMillis = 10;
  auto leader = ReplicationLeader::start(*node.registry, config, node.term);
  ASSERT_TRUE(leader);
  const std::uint16_t port = (*leader)->port();
  std::unique_ptr<ReplicationChannel> first;
  registerAndTakeTheSnapshot(port, "b", first);
  const std::size_t before = threadCount();

  constexpr int kIdle = 300;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(korvane::testing::connectLoopback(port));
    ASSERT_GE(idle.back(), 0);
  }
  // Accepted in order: once this one is streamed to, every idle one before it has been
  // taken in.
  std::unique_ptr<ReplicationChannel> second;
  registerAndTakeTheSnapshot(port, "c", second);
  // One thread for the new session; none for the idle ones (a few for the moments
  // the process's other threads may come and go).
  EXPECT_LE(threadCount(), before + 1 + 3);
  // The oldest idle ones were closed to make room.
  EXPECT_TRUE(closedAfterGreeting(idle.front()));
  for (int fd : idle) ::close(fd);
  second.reset();
  first.reset();
  (*leader)->stop();
}

}  // namespace
}  // namespace korvane::server::replication
