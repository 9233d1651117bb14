// The HTTP transport under peers that show nothing: heads that announce a body and
// then send one byte of it, requests without a token, and the slots each of them may
// hold. The attackers' deadlines are set far beyond the test's waits, so a client that
// is answered was answered while they still held on, not after their time ran out.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <string>
#include <vector>

#include "http_fixture.h"
#include "mcp/http/connection_slots.h"
#include "mcp/http/http_responses.h"

namespace korvane::mcp::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSlowPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kSlowPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
constexpr std::string_view kToken = "0123456789abcdef0123";
// What a peer of these tests waits for an answer at most: far beyond what a served
// request takes on a loaded machine, far below the attackers' deadlines. A jammed
// transport answers only when an attacker's deadline frees a slot, so the wait runs
// out instead.
constexpr int kAnswerWaitSeconds = 60;

// Whether the peer of `fd` still holds its connection open: nothing to read and no end.
bool heldOpen(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class SlowBodyTest : public HttpTransportTest, public ::testing::WithParamInterface<int> {
 protected:
  void TearDown() override {
    for (int fd : attackers_) ::close(fd);
    HttpTransportTest::TearDown();
  }

  // Limits whose deadlines none of the test's peers reaches.
  static void farDeadlines(http::HttpTransportOptions& options) {
    options.limits.headTimeout = std::chrono::hours(1);
    options.limits.requestTimeout = std::chrono::hours(1);
    options.limits.bodyTimeout = std::chrono::hours(1);
  }

  std::string head(std::size_t length, std::string_view extra = "") const {
    return "POST / HTTP/1.1\r\nHost: " + host() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\n" + std::string(extra) + "\r\n";
  }

  // Connections that each send a whole head announcing 1,000 bytes, then one byte.
  void attack(int count, std::string_view extra = "") {
    for (int i = 0; i < count; ++i) {
      const int fd = korvane::testing::connectLoopback(port_);
      ASSERT_GE(fd, 0);
      sendAll(fd, head(1000, extra) + "{");
      attackers_.push_back(fd);
    }
  }

  // Sends `request` on a new connection and gives what comes back until the transport
  // closes it, or what came within the wait.
  std::string exchangeWithin(const std::string& request) const {
    const int fd = korvane::testing::connectLoopback(port_);
    if (fd < 0) return "(no connection)";
    timeval wait{};
    wait.tv_sec = kAnswerWaitSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sendAll(fd, request);
    std::string answer = korvane::testing::readToEnd(fd);
    ::close(fd);
    return answer;
  }

  std::string ping(std::string_view extra = "") const {
    return exchangeWithin(head(kSlowPing.size(), extra) + std::string(kSlowPing));
  }

  std::vector<int> attackers_;
};

using OpenSlowBodyTest = SlowBodyTest;

TEST_P(OpenSlowBodyTest, AFreshClientIsServedWhileSlowBodiesHoldOn) {
  startTransport(farDeadlines);
  attack(GetParam());
  EXPECT_EQ(ping(), okResponse(kSlowPong));
  // The newest attacker still holds its connection, unanswered: only the oldest of
  // those that had shown nothing gave way.
  EXPECT_TRUE(heldOpen(attackers_.back()));
  EXPECT_LE(gauges_.unproven.load(), options_.limits.maxConnectionsUnproven);
  // The first ones gave way: closed without a word.
  EXPECT_TRUE(korvane::testing::closedByPeer(attackers_.front(), kAnswerWaitSeconds));
}

INSTANTIATE_TEST_SUITE_P(Attackers, OpenSlowBodyTest, ::testing::Values(64, 100));

using GuardedSlowBodyTest = SlowBodyTest;

// One failed check would hold every later one for an hour: requests without a token
// must take no turn at all.
TEST_P(GuardedSlowBodyTest, RequestsWithoutATokenAre401AtOnceAndTheHolderIsServed) {
  startTransport([](http::HttpTransportOptions& options) {
    farDeadlines(options);
    options.guarded = true;
    options.token = std::string(kToken);
    options.limits.tokenPolicy.peerSpacing = std::chrono::hours(1);
  });
  attack(GetParam());
  for (int fd : attackers_) {
    timeval wait{};
    wait.tv_sec = kAnswerWaitSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[256];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string_view(buffer, static_cast<std::size_t>(got)), http::kHttpUnauthorized);
  }
  const std::string bearer = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  EXPECT_EQ(ping(bearer), okResponse(kSlowPong));
  // A wrong token still takes its turn, and fails.
  EXPECT_EQ(ping("Authorization: Bearer 0123456789abcdef0124\r\n"), http::kHttpUnauthorized);
}

INSTANTIATE_TEST_SUITE_P(Attackers, GuardedSlowBodyTest, ::testing::Values(64, 100));

using BodyDeadlineTest = SlowBodyTest;

TEST_F(BodyDeadlineTest, ABodyThatStopsComingIsDroppedAtItsOwnDeadline) {
  startTransport([](http::HttpTransportOptions& options) {
    farDeadlines(options);
    options.limits.bodyTimeout = 200ms;
  });
  attack(1);
  // Dropped without an answer, long before the request's deadline.
  EXPECT_TRUE(korvane::testing::closedByPeer(attackers_.front(), kAnswerWaitSeconds));
  EXPECT_EQ(ping(), okResponse(kSlowPong));
}

// A request that has shown the token keeps its slot: a newcomer waits for it rather
// than pushing it out.
TEST_F(BodyDeadlineTest, AProvenRequestKeepsItsSlot) {
  startTransport([](http::HttpTransportOptions& options) {
    farDeadlines(options);
    options.guarded = true;
    options.token = std::string(kToken);
    options.limits.maxConnections = 1;
  });
  const std::string bearer = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  attack(1, bearer);
  while (gauges_.connections.load() != 1 || gauges_.unproven.load() != 0) {
    std::this_thread::yield();
  }
  const int fresh = korvane::testing::connectLoopback(port_);
  ASSERT_GE(fresh, 0);
  sendAll(fresh, head(kSlowPing.size(), bearer) + std::string(kSlowPing));
  // The holder finishes its body; only then is the newcomer taken in and answered.
  EXPECT_TRUE(heldOpen(fresh));
  sendAll(attackers_.front(), std::string(999, ' '));
  EXPECT_TRUE(korvane::testing::readToEnd(attackers_.front()).starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(korvane::testing::readToEnd(fresh), okResponse(kSlowPong));
  ::close(fresh);
}

// The slots themselves: which connection gives way.
class ConnectionSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    limits_.maxConnections = 3;
    limits_.maxConnectionsUnproven = 2;
  }
  void TearDown() override {
    for (int fd : sockets_) ::close(fd);
  }

  // A socket for a slot to hold (the other end of the pair stays here).
  int socket() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    sockets_.push_back(pair[0]);
    sockets_.push_back(pair[1]);
    return pair[0];
  }

  http::HttpLimits limits_;
  http::HttpGauges gauges_;
  std::vector<int> sockets_;
};

TEST_F(ConnectionSlotsTest, TheOldestUnprovenGivesWayAndProvenOnesNever) {
  http::ConnectionSlots slots(limits_, &gauges_);
  const http::PeerAddress local{"loopback", true};
  auto first = slots.take(local, socket());
  auto second = slots.take(local, socket());
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(slots.headArrived(first->order));
  EXPECT_TRUE(slots.proven(first->order));
  auto third = slots.take(local, socket());
  ASSERT_TRUE(third);
  EXPECT_EQ(gauges_.connections.load(), 3u);
  EXPECT_EQ(gauges_.unproven.load(), 2u);
  EXPECT_EQ(gauges_.beforeHead.load(), 2u);

  // No room: the oldest unproven one is told to end, not the older proven one.
  EXPECT_FALSE(slots.makeRoom(0ms));
  EXPECT_FALSE(first->ending->load());
  EXPECT_TRUE(second->ending->load());
  EXPECT_FALSE(third->ending->load());
  EXPECT_FALSE(slots.headArrived(second->order));
  EXPECT_FALSE(slots.proven(second->order));
  // One at a time: the next is not told while that one has not ended.
  EXPECT_FALSE(slots.makeRoom(0ms));
  EXPECT_FALSE(third->ending->load());
  slots.release(local, second->order);
  EXPECT_TRUE(slots.makeRoom(0ms));

  // Proven ones only: nobody gives way, the newcomer waits.
  auto fourth = slots.take(local, socket());
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(slots.proven(third->order));
  EXPECT_TRUE(slots.proven(fourth->order));
  EXPECT_FALSE(slots.makeRoom(0ms));
  EXPECT_FALSE(first->ending->load() || third->ending->load() || fourth->ending->load());
  // One answered early only drains: it gives way again.
  slots.answered(first->order);
  EXPECT_FALSE(slots.makeRoom(0ms));
  EXPECT_TRUE(first->ending->load());
  slots.release(local, first->order);
  EXPECT_TRUE(slots.makeRoom(0ms));
  slots.release(local, third->order);
  slots.release(local, fourth->order);
  EXPECT_EQ(gauges_.connections.load(), 0u);
  EXPECT_EQ(gauges_.unproven.load(), 0u);
}

TEST_F(ConnectionSlotsTest, AnAddressBeyondThisMachineHoldsItsShareOnly) {
  limits_.maxConnectionsPerPeer = 1;
  http::ConnectionSlots slots(limits_, &gauges_);
  const http::PeerAddress remote{"192.0.2.7", false};
  auto first = slots.take(remote, socket());
  ASSERT_TRUE(first);
  EXPECT_FALSE(slots.take(remote, socket()));
  EXPECT_TRUE(slots.take(http::PeerAddress{"192.0.2.8", false}, socket()));
  slots.release(remote, first->order);
  EXPECT_TRUE(slots.take(remote, socket()));
}

}  // namespace
}  // namespace korvane::mcp::testing
