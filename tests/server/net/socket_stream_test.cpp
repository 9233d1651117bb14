// The socket as a protocol handler's stream: a wait ends with Timeout when nothing
// arrives, and a wait set for one read never cuts short a later one.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server/net/connection_sniff.h"
#include "support/eventually.h"

namespace korvane::server::net {
namespace {

using namespace std::chrono_literals;

class SocketByteStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Sends `text` from the peer after `delay`.
  std::thread sendLater(std::chrono::milliseconds delay, const char* text) {
    return std::thread([this, delay, text] {
      std::this_thread::sleep_for(delay);
      ASSERT_EQ(::send(fds[1], text, 1, 0), 1);
    });
  }
  int fds[2] = {-1, -1};
};

TEST_F(SocketByteStreamTest, WaitsEndInTimeoutAndLeaveNoLimitBehind) {
  net::SocketByteStream stream(fds[0]);
  char buffer[8];
  const auto start = std::chrono::steady_clock::now();
  auto silent = stream.readWithin(buffer, 150ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), Error::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);

  // A plain read after it waits past that short limit.
  std::thread peer = sendLater(400ms, "a");
  auto plain = stream.read(buffer);
  peer.join();
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, 1u);

  // A longer wait than the one before is not cut to it, and a shorter one follows.
  ASSERT_FALSE(stream.readWithin(buffer, 100ms));
  peer = sendLater(300ms, "b");
  auto longer = stream.readWithin(buffer, korvane::testing::kHangGuard);
  peer.join();
  ASSERT_TRUE(longer);
  EXPECT_EQ(buffer[0], 'b');
  EXPECT_EQ(stream.readWithin(buffer, 50ms).error(), Error::Timeout);

  // A closed peer reads as the end, not as a timeout.
  ::shutdown(fds[1], SHUT_WR);
  auto closed = stream.readWithin(buffer, 5s);
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, 0u);
}

TEST_F(SocketByteStreamTest, AStreamWithAReadWaitTimesOutItsPlainReads) {
  net::SocketByteStream stream(fds[0], 100ms);
  char buffer[8];
  const auto start = std::chrono::steady_clock::now();
  auto silent = stream.read(buffer);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), Error::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  // What has arrived is read at once, however late the read comes.
  ASSERT_EQ(::send(fds[1], "c", 1, 0), 1);
  auto got = stream.read(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(buffer[0], 'c');

  // A byte that comes while such a read waits ends the wait. The read waits as long as
  // a loaded machine may take to send it.
  net::SocketByteStream patient(fds[0], korvane::testing::kHangGuard);
  std::thread peer = sendLater(20ms, "d");
  auto late = patient.read(buffer);
  peer.join();
  ASSERT_TRUE(late);
  EXPECT_EQ(buffer[0], 'd');
}

}  // namespace
}  // namespace korvane::server::net
