// The client's socket stream under a deadline: reads taken from what has arrived
// give each caller exactly its bytes, in order, however the peer cut them.

#include "client/deadline_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace korvane::access {
namespace {

using client::DeadlineSocketStream;
using client::makeDeadlineSocketStream;

struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    stream = makeDeadlineSocketStream(fds[0]);
    peer = fds[1];
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  void send(std::string_view bytes) const {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string read(std::size_t n) const {
    std::string out(n, '\0');
    auto got = stream->readExact(out.data(), n);
    EXPECT_TRUE(got.has_value()) << errorName(got.error());
    return out;
  }
  std::unique_ptr<DeadlineSocketStream> stream;
  int peer = -1;
};

TEST(DeadlineStreamTest, ReadsTakeTheirBytesInOrderFromWhatArrived) {
  Pair pair;
  // Two frames that arrived together, then one cut in three.
  pair.send("HEAD1payload1HEAD2");
  EXPECT_EQ(pair.read(5), "HEAD1");
  EXPECT_EQ(pair.read(8), "payload1");
  pair.send("pay");
  EXPECT_EQ(pair.read(5), "HEAD2");
  std::thread later([&] {
    pair.send("load");
    pair.send("2!");
  });
  EXPECT_EQ(pair.read(9), "payload2!");
  later.join();
  // A read larger than the stream's buffer, begun with bytes already buffered.
  const std::string large(100 * 1024, 'x');
  pair.send("ab");
  std::thread writer([&] { pair.send(large + "tail"); });
  EXPECT_EQ(pair.read(2), "ab");
  EXPECT_EQ(pair.read(large.size()), large);
  writer.join();
  EXPECT_EQ(pair.read(4), "tail");
  // The peer's close ends the stream once what it sent is read.
  pair.send("z");
  ::close(pair.peer);
  pair.peer = -1;
  EXPECT_EQ(pair.read(1), "z");
  char byte;
  auto ended = pair.stream->readExact(&byte, 1);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), Error::EndOfStream);
}

TEST(DeadlineStreamTest, APassedDeadlineEndsReadsAndWrites) {
  Pair pair;
  pair.send("ab");
  pair.stream->setDeadline(DeadlineSocketStream::Clock::now() - std::chrono::milliseconds(1));
  char bytes[3];
  auto read = pair.stream->readExact(bytes, 3);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), Error::Timeout);
  auto written = pair.stream->writeAll("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), Error::Timeout);
}

}  // namespace
}  // namespace korvane::access
