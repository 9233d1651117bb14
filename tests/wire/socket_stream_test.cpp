// The blocking socket stream over a loopback connection whose peer closes, resets
// (SO_LINGER 0) or stays silent.

#include "wire/socket_stream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/posix.h"

namespace korvane::wire {
namespace {

using namespace std::chrono_literals;

// A connected pair on 127.0.0.1: `ours` for the stream, `peer` for the test to play
// the other side with.
struct LoopbackPair {
  LoopbackPair() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    ours.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(ours.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    peer.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(peer.valid());
  }

  // Closes the peer's end with a reset rather than an orderly close.
  void resetPeer() {
    linger abort{.l_onoff = 1, .l_linger = 0};
    ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    peer.reset();
  }

  void peerSends(std::string_view bytes) {
    ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
  }

  UniqueFd ours;
  UniqueFd peer;
};

TEST(SocketStream, TheFixtureResetsRatherThanCloses) {
  // Without this the tests below could pass on an orderly close alone.
  LoopbackPair pair;
  pair.resetPeer();
  char byte;
  EXPECT_EQ(::recv(pair.ours.get(), &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

TEST(SocketStream, AResetPeerIsAClosedConnection) {
  {
    LoopbackPair pair;
    pair.resetPeer();
    SocketStream stream(std::move(pair.ours));
    char buffer[4];
    auto read = stream.readExact(buffer, sizeof buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), Error::EndOfStream);
    // Writing to it fails by name; the process is not ended by a SIGPIPE.
    auto wrote = stream.writeAll("hello");
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), Error::WriteFailed);
  }
  {
    // Part of a frame, then a reset: the read that wanted more ends as at a close.
    LoopbackPair pair;
    pair.peerSends("ab");
    SocketStream stream(std::move(pair.ours));
    char buffer[2];
    ASSERT_TRUE(stream.readExact(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer, 2), "ab");
    pair.resetPeer();
    auto read = stream.readExact(buffer, sizeof buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), Error::EndOfStream);
  }
  {
    LoopbackPair pair;
    pair.resetPeer();
    SocketStream stream(std::move(pair.ours));
    char buffer[8];
    EXPECT_EQ(stream.readSome(buffer, sizeof buffer), Result<std::size_t>(0));
  }
}

TEST(SocketStream, AnOrderlyCloseEndsTheStreamAfterWhatWasSent) {
  LoopbackPair pair;
  pair.peerSends("xyz");
  pair.peer.reset();
  SocketStream stream(std::move(pair.ours));
  char buffer[8];
  EXPECT_EQ(stream.readSome(buffer, sizeof buffer), Result<std::size_t>(3));
  EXPECT_EQ(stream.readSome(buffer, sizeof buffer), Result<std::size_t>(0));
  auto read = stream.readExact(buffer, 1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), Error::EndOfStream);
}

TEST(SocketStream, ASilentPeerTimesTheReadOut) {
  LoopbackPair pair;
  SocketStream stream(std::move(pair.ours), SocketTimeouts{.read = 20ms});
  char buffer[4];
  auto read = stream.readExact(buffer, sizeof buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), Error::Timeout);
  // The peer is still there: what it sends later is read.
  pair.peerSends("late");
  ASSERT_TRUE(stream.readExact(buffer, sizeof buffer));
}

}  // namespace
}  // namespace korvane::wire
