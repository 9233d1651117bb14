// The remote backend against scripted TESK peers: what it answers for each kind of
// reply, the paging it continues, the one reconnect, and the addresses it refuses.

#include "access/remote_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "access/call_deadline.h"
#include "access/remote_connect.h"
#include "base/json_value.h"
#include "client/deadline_stream.h"
#include "client/tcp_stream.h"
#include "support/log_capture.h"
#include "tests/console/fake_peer.h"
#include "wire/tesk_frame.h"

namespace korvane::access {
namespace {

using console::testing::binary;
using console::testing::endFrame;
using console::testing::FakePeer;
using console::testing::FakeTeskServer;
using console::testing::PeerSocket;
using console::testing::QueryFrame;
using console::testing::readQueryFrame;
using console::testing::resultFrame;
using console::testing::teskFrame;
using korvane::testing::LogCapture;
using values::GremlinValue;

// Message type of the greeting, the 0x0c that the start-up test expects in the sixth header byte.
constexpr std::uint8_t kHello = 12;

// An accepted greeting is a result frame with an empty payload and then the end frame. Both are
// needed: a client left without the end frame goes on waiting, as the half greeting further down
// shows.
std::string helloReply() { return teskFrame(5, "") + endFrame(); }

// Byte 5 of the header holds the message type, after the four letters TESK and the version byte.
// The scripted servers use this to tell the greeting from a query.
bool isHello(const QueryFrame& frame) {
  return static_cast<std::uint8_t>(frame.header[5]) == kHello;
}

std::string address(std::uint16_t port) { return "tcp://127.0.0.1:" + std::to_string(port); }

// A backend over `server`, opened as the start-up opens it.
std::unique_ptr<RemoteBackend> openOn(std::uint16_t port) {
  // Opening dials and greets, so a server's list of received frames already holds one entry before
  // the test's first query.
  auto backend = RemoteBackend::open(address(port));
  EXPECT_TRUE(backend) << errorName(backend.error());
  // A failed open gives a null pointer, so callers assert on the result before they use it.
  return backend ? std::move(*backend) : nullptr;
}

// A server that greets and then answers every query with `reply`.
FakeTeskServer answering(std::string reply) {
  // The reply is captured by value because the server keeps calling the handler after this
  // function and its parameter are gone.
  return FakeTeskServer(
      [reply](const QueryFrame& frame) { return isHello(frame) ? helloReply() : reply; });
}

// The edge carries a property on purpose: the remote answer must leave it out, just as the local
// encoder does.
std::string edgeValue() {
  values::Edge edge;
  edge.id = 7;
  edge.label = "knows";
  edge.inVId = 2;
  edge.outVId = 1;
  edge.properties.insert("since", GremlinValue::ofInt(2020));
  return binary(GremlinValue(std::move(edge)));
}

TEST(RemoteBackendTest, StartUpGreetsAndQueriesAnswerTheLocalJson) {
  LogCapture log(log::Style::kPlain);
  // One integer row becomes the one-element array [3]; the end frame is what closes the array.
  auto server = answering(resultFrame(GremlinValue::ofInt(3)) + endFrame());
  auto backend = openOn(server.port());
  ASSERT_TRUE(backend);
  auto rows = backend->query("memory", "g.V().count()");
  ASSERT_TRUE(rows) << errorName(rows.error());
  EXPECT_EQ(*rows, "[3]");
  // The server's state cannot be named from here: nothing read through it is kept.
  auto mark = backend->commitMark("memory");
  // The call itself succeeds and holds an empty mark, so two checks are needed: one for the outer
  // result and one for the optional inside it.
  ASSERT_TRUE(mark);
  EXPECT_EQ(*mark, std::nullopt);

  auto frames = server.queries();
  // Exactly two frames arrived, the greeting and the query, so asking for the commit mark sent
  // nothing to the server.
  ASSERT_EQ(frames.size(), 2u);
  // The greeting is pinned byte for byte: six bytes of magic, version 3 and type 12, then 22 zero
  // bytes, 28 in all.
  EXPECT_EQ(frames[0].header, std::string("TESK\x03\x0c", 6) + std::string(22, '\0'));
  EXPECT_EQ(frames[1].db, "memory");
  EXPECT_EQ(frames[1].script, "g.V().count()");
  EXPECT_TRUE(log.contains(
      "warning(mcp): --remote tcp:// connects in plaintext; put a TLS-terminating reverse proxy "
      "in front of the target if this crosses an untrusted network"));
  EXPECT_TRUE(log.contains("info(mcp): Connecting to remote KorvaneDB via TCP: 127.0.0.1:"));
}

TEST(RemoteBackendTest, ReplyKindsBecomeRowsOrAFailureRow) {
  struct Case {
    const char* what;
    std::string reply;
    std::string answer;
  };
  // A set written by hand: a tag byte, then the count 2 in four bytes with the highest first, then
  // the two elements. The explicit length 5 is needed because the literal contains zero bytes, at
  // which a plain C string would end.
  std::string set = std::string("\x0b\x00\x00\x00\x02", 5) + binary(GremlinValue::ofInt(1)) +
                    binary(GremlinValue::ofString("b"));
  // Type 5 frames carry results and type 9 frames carry errors. A server's error is still a
  // successful call whose text is a failure row; rows received before it are dropped, and an error
  // payload that holds no string is named RemoteError.
  const Case cases[] = {
      {"end alone", endFrame(), "[]"},
      {"empty results are no rows", teskFrame(5, "") + endFrame(), "[]"},
      {"values in order",
       resultFrame(GremlinValue::ofInt(1)) + resultFrame(GremlinValue::ofString("a\"b")) +
           resultFrame(GremlinValue::ofDouble(2.0)) + endFrame(),
       R"([1,"a\"b",2])"},
      {"an edge as the local backend writes it", teskFrame(5, edgeValue()) + endFrame(),
       R"([{"id":7,"label":"knows","inV":2,"outV":1}])"},
      {"a set", teskFrame(5, set) + endFrame(), R"([[1,"b"]])"},
      {"an error drops the rows",
       resultFrame(GremlinValue::ofInt(1)) +
           teskFrame(9, binary(GremlinValue::ofString("TraversalTimeout"))) + endFrame(),
       R"(["ERROR:TraversalTimeout"])"},
      {"the first error counts",
       teskFrame(9, binary(GremlinValue::ofString("A"))) +
           teskFrame(9, binary(GremlinValue::ofString("B"))) + endFrame(),
       R"(["ERROR:A"])"},
      {"an error text is escaped",
       teskFrame(9, binary(GremlinValue::ofString("bad \"x\" \\ \n"))) + endFrame(),
       R"(["ERROR:bad \"x\" \\ \n"])"},
      {"an error that is no string", teskFrame(9, binary(GremlinValue::ofLong(4))) + endFrame(),
       R"(["ERROR:RemoteError"])"},
      {"an error without text", teskFrame(9, "") + endFrame(), R"(["ERROR:RemoteError"])"},
  };
  // Each case queries twice over one backend. If reading stopped at an error frame, the end frame
  // left behind would answer the second query with "[]" instead of the expected row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = answering(c.reply);
    auto backend = openOn(server.port());
    ASSERT_TRUE(backend);
    auto rows = backend->query("", "g");
    ASSERT_TRUE(rows) << errorName(rows.error());
    EXPECT_EQ(*rows, c.answer);
    // Every answer is valid JSON, whatever the server's texts hold.
    EXPECT_TRUE(readJson(*rows, {}));
    // The stream is in step: the next call reads its own reply.
    EXPECT_EQ(*backend->query("", "g"), c.answer);
  }
}

TEST(RemoteBackendTest, MalformedRepliesFailTheCall) {
  std::string version = endFrame();
  // Byte 4 is the frame version, which is 3 in the greeting above.
  version[4] = 2;
  std::string huge = endFrame();
  // Byte 24 is the highest byte of the payload length, so this announces 0x7f000000, about 2.1
  // billion bytes. The call must fail on the header alone, since no such payload follows.
  huge[24] = '\x7f';
  // Unlike an error frame, a reply that cannot be decoded fails the call itself. The first three
  // cases are a message type, a value tag and a value length that do not fit; the last two are
  // broken headers.
  const std::pair<std::string, Error> cases[] = {
      {teskFrame(3, "") + endFrame(), Error::UnknownMessageType},
      {teskFrame(5, "\xC8") + endFrame(), Error::InvalidType},
      {teskFrame(5, "\x02\x00") + endFrame(), Error::EndOfStream},
      {version, Error::UnsupportedFrameVersion},
      {huge, Error::MessageTooLarge},
  };
  for (const auto& [reply, error] : cases) {
    SCOPED_TRACE(errorName(error));
    auto server = answering(reply);
    auto backend = openOn(server.port());
    ASSERT_TRUE(backend);
    auto rows = backend->query("", "g");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), error);
  }
}

TEST(RemoteBackendTest, PausedPagesAreContinuedUntilTheResultEnds) {
  // Counts the queries after the greeting and so picks the page to send. It is atomic because the
  // server's handler advances it while the test also resets it.
  std::atomic<int> asked{0};
  FakeTeskServer server([&](const QueryFrame& frame) -> std::string {
    if (isHello(frame)) return helloReply();
    // Type 7 ends a page without ending the result. The pages hold 1 and 2, then 3, then 4, and
    // just the last one closes with an end frame.
    switch (asked++) {
      case 0:
        return resultFrame(GremlinValue::ofInt(1)) + resultFrame(GremlinValue::ofInt(2)) +
               teskFrame(7, "vb\x00\x00\x00\x00\x00\x00\x00\x02");
      case 1: return resultFrame(GremlinValue::ofInt(3)) + teskFrame(7, "vb12345678");
      default: return resultFrame(GremlinValue::ofInt(4)) + endFrame();
    }
  });
  auto backend = openOn(server.port());
  ASSERT_TRUE(backend);
  auto rows = backend->query("db", "g.V().id()");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, "[1,2,3,4]");
  auto frames = server.queries();
  // One greeting, the query, and one continuation for each of the two paused pages make four.
  ASSERT_EQ(frames.size(), 4u);
  // Frames 2 and 3 are the continuations; they must repeat the database and the script of the
  // query they continue.
  for (std::size_t i = 2; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].db, "db");
    EXPECT_EQ(frames[i].script, "g.V().id()");
  }

  // A script is continued too, so its writes are not cut short after a page.
  asked = 0;
  // With the counter back at 0 the server plays the same three pages again, so the frames grow
  // from 4 to 4 + 3 = 7. Stopping after the first page would give 5.
  ASSERT_TRUE(backend->execute("db", "g.V().property('x',1)"));
  EXPECT_EQ(server.queries().size(), 7u);
  // A paused page without a row would loop for ever: it fails the call instead.
  auto stuck = answering(teskFrame(7, "vb12345678"));
  auto stuckBackend = openOn(stuck.port());
  EXPECT_EQ(stuckBackend->query("", "g").error(), Error::ResultPageNotResumed);
}

TEST(RemoteBackendTest, ExecuteIgnoresRefusalsButNotBrokenStreams) {
  auto refused =
      answering(teskFrame(9, binary(GremlinValue::ofString("PolicyReadOnly"))) + endFrame());
  auto backend = openOn(refused.port());
  ASSERT_TRUE(backend);
  // A refusal the server states in an error frame counts as success here, as with the local
  // backend, where script failures are logged and not returned.
  EXPECT_TRUE(backend->execute("", "g.addV('x')"));

  // Sends one result frame and then returns, which closes the connection before the end frame. The
  // script's outcome is then unknown, so execute has to report the broken stream.
  FakePeer cut(FakePeer::Transport::kTcp, [](PeerSocket& socket) {
    auto hello = readQueryFrame(socket);
    socket.write(helloReply());
    auto script = readQueryFrame(socket);
    socket.write(resultFrame(GremlinValue::ofInt(1)));
  });
  auto broken = openOn(cut.port());
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->execute("", "g.addV('x')").error(), Error::EndOfStream);
}

TEST(RemoteBackendTest, ALostConnectionIsOpenedAgainOnceBeforeAnyReply) {
  LogCapture log(log::Style::kPlain);
  // The first connection greets, then goes away when the query comes; the second
  // answers it.
  FakePeer restarting(FakePeer::Transport::kTcp, [&](PeerSocket& socket) {
    // The peer runs this function once per connection, so the counter must be static to outlive a
    // run: the first connection sees 0, the one after the reconnect sees 1.
    static std::atomic<int> connection{0};
    const int n = connection++;
    auto hello = readQueryFrame(socket);
    socket.write(helloReply());
    auto query = readQueryFrame(socket);
    // Leaving here closes the socket after the query was read but before a byte of reply, the one
    // situation in which the backend may send the query again.
    if (n == 0 || !query) return;
    socket.write(resultFrame(GremlinValue::ofInt(42)) + endFrame());
    // Keeps the second connection open until the client hangs up, so that the test sees a single
    // loss.
    while (readQueryFrame(socket)) {
    }
  });
  auto backend = openOn(restarting.port());
  ASSERT_TRUE(backend);
  auto rows = backend->query("", "g.V().count()");
  ASSERT_TRUE(rows) << errorName(rows.error());
  EXPECT_EQ(*rows, "[42]");
  EXPECT_TRUE(log.contains("warning(mcp): --remote: connection lost (EndOfStream); reconnecting"));
  EXPECT_TRUE(log.contains("info(mcp): --remote: reconnected to " + address(restarting.port())));
}

TEST(RemoteBackendTest, ALossAfterTheReplyBeganIsNotRetried) {
  std::atomic<int> connections{0};
  FakePeer midReply(FakePeer::Transport::kTcp, [&](PeerSocket& socket) {
    ++connections;
    auto hello = readQueryFrame(socket);
    socket.write(helloReply());
    auto query = readQueryFrame(socket);
    // One row has gone out when the socket closes. Asking again could repeat rows or writes, so
    // the call must end with EndOfStream.
    socket.write(resultFrame(GremlinValue::ofInt(1)));
  });
  auto backend = openOn(midReply.port());
  ASSERT_TRUE(backend);
  auto rows = backend->query("", "g.V()");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), Error::EndOfStream);
  // Still the connection made by open; a retry would have made it 2.
  EXPECT_EQ(connections.load(), 1);

  // Without an address to go back to there is no second attempt either.
  auto fd =
      client::connectTcp(*client::parseTcpAddress("127.0.0.1:" + std::to_string(midReply.port())));
  ASSERT_TRUE(fd);
  auto stream = client::makeDeadlineSocketStream(*fd);
  // A backend built on a ready stream is greeted by the test itself. Without this the peer would
  // take the query for the greeting and answer it with the greeting's reply.
  ASSERT_TRUE(sendMcpHello(*stream));
  RemoteBackend fixed(std::move(stream), "");
  auto cut = fixed.query("", "g");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), Error::EndOfStream);
  // The hand-made connection is the second in total, so the backend with an empty address did not
  // dial a third.
  EXPECT_EQ(connections.load(), 2);
}

TEST(RemoteBackendTest, StartUpRefusesAddressesItCannotDial) {
  struct Case {
    const char* address;
    Error error;
    const char* line;
  };
  // "tcp:/" lacks the second slash, so it counts as a socket path and not as a TCP address. 99999
  // is above the highest port, 65535. A host name is refused because just numeric addresses are
  // parsed.
  const Case cases[] = {
      {"/tmp/s", Error::UnsupportedPlatform,
       "error(mcp): UDS remote connections are not supported on Linux; use tcp://host:port"},
      {"tcp:/", Error::UnsupportedPlatform, "UDS remote connections are not supported"},
      {"tcp://127.0.0.1", Error::InvalidAddress,
       "error(mcp): tcp:// address must be host:port, got: 127.0.0.1"},
      {"tcp://127.0.0.1:99999", Error::InvalidPort,
       "error(mcp): invalid port in tcp:// address: 127.0.0.1:99999"},
      {"tcp://localhost:8080", Error::InvalidAddress,
       "error(mcp): cannot parse IP address 'localhost' \xE2\x80\x94 hostname resolution not yet "
       "supported; use an IP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A new capture for each case, so a line logged for an earlier address cannot satisfy a later
    // check.
    LogCapture log(log::Style::kPlain);
    auto backend = RemoteBackend::open(c.address);
    ASSERT_FALSE(backend);
    EXPECT_EQ(backend.error(), c.error);
    EXPECT_TRUE(log.contains(c.line));
  }
  // Nothing listens there: the connect's own error ends the start.
  auto closed = RemoteBackend::open("tcp://127.0.0.1:1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), Error::ConnectionRefused);
}

TEST(RemoteBackendTest, AGreetingTheServerRefusesIsOnlyLogged) {
  LogCapture log(log::Style::kPlain);
  auto server = FakeTeskServer([](const QueryFrame& frame) -> std::string {
    if (isHello(frame)) {
      // The end frame belongs to the refused greeting. The client must read it too, or the first
      // query would meet it and answer "[]" instead of "[1]".
      return teskFrame(9, binary(GremlinValue::ofString("UnknownMessageType"))) + endFrame();
    }
    return resultFrame(GremlinValue::ofInt(1)) + endFrame();
  });
  auto backend = openOn(server.port());
  ASSERT_TRUE(backend);
  EXPECT_TRUE(log.contains(
      "warning(mcp): mcp_hello failed (server may be older build): error.UnknownMessageType"));
  EXPECT_EQ(*backend->query("", "g"), "[1]");
}

}  // namespace
}  // namespace korvane::access

namespace korvane::access {
namespace {

// Engines that hold a reply back: each must end the call with its error name within
// the configured deadline, and the next call must start on a fresh connection.
TEST(RemoteBackendTest, AStalledOrOversizedReplyEndsTheCallWithItsName) {
  using namespace std::chrono_literals;
  // Short enough to run out several times in one test, as both the greeting and each call can use
  // it up.
  const RemoteLimits limits{.replyDeadline = 200ms};
  std::string hugeHeader;
  wire::TeskFrameHeader header;
  header.messageType = 5;
  // The length is announced but no payload follows: 64 * 1024 * 1024 is 67,108,864 bytes. A client
  // that waited for them would end in Timeout, so MessageTooLarge shows that it judged the header.
  header.payloadLength = 64u * 1024 * 1024;
  wire::appendTeskHeader(hugeHeader, header);

  // Accepts, reads what comes and never answers, not even the greeting.
  FakePeer silent(FakePeer::Transport::kTcp, [](PeerSocket& socket) { socket.readToEnd(); });
  // Greets, then announces 64 MiB for every query and sends none of it.
  FakeTeskServer announcing([&](const QueryFrame& frame) -> std::string {
    return isHello(frame) ? helloReply() : hugeHeader;
  });
  // Answers the greeting with its result frame but not its end.
  FakeTeskServer halfGreeting([](const QueryFrame& frame) -> std::string {
    // A query is answered in full here, so a call could succeed with "[1]" if it skipped the
    // greeting on a new connection. The expected Timeout shows that the greeting is repeated and
    // that its wait counts against the call.
    return isHello(frame) ? teskFrame(5, "") : resultFrame(GremlinValue::ofInt(1)) + endFrame();
  });
  struct Case {
    const char* name;
    std::uint16_t port;
    Error error;
  };
  for (const Case& c : {Case{"silent", silent.port(), Error::Timeout},
                        Case{"64 MiB frame", announcing.port(), Error::MessageTooLarge},
                        Case{"one-frame greeting", halfGreeting.port(), Error::Timeout}}) {
    SCOPED_TRACE(c.name);
    LogCapture log(log::Style::kPlain);
    auto backend = RemoteBackend::open(address(c.port), limits);
    // Opening succeeds even where the greeting gets no complete answer; the failure appears in the
    // calls.
    ASSERT_TRUE(backend) << errorName(backend.error());
    // The second call must fail with the same name as the first, which it would not do if it read
    // leftovers of the first call's reply.
    for (int call = 0; call < 2; ++call) {
      auto rows = (*backend)->query("memory", "g.V().count()");
      ASSERT_FALSE(rows) << *rows;
      EXPECT_EQ(rows.error(), c.error);
    }
  }
}

// A call keeps to its deadline from the moment it is made: waiting for the connection
// while another call holds it counts, and so does the caller's own call deadline.
TEST(RemoteBackendTest, ACallWaitsNoLongerThanItsDeadlineForTheConnection) {
  using namespace std::chrono_literals;
  std::promise<void> heldPromise;
  std::future<void> held = heldPromise.get_future();
  // A promise may be set just once, and a second set_value throws. The peer's function can run
  // again when the backend reconnects, so only the first run may announce.
  std::atomic<bool> announced{false};
  std::promise<void> endPromise;
  // Shared, because more than one run of the peer's function may wait for the end of the test.
  std::shared_future<void> end = endPromise.get_future().share();
  // Greets, takes a query and answers nothing until the test ends.
  FakePeer holding(FakePeer::Transport::kTcp, [&](PeerSocket& socket) {
    readQueryFrame(socket);
    socket.write(helloReply());
    readQueryFrame(socket);
    if (!announced.exchange(true)) heldPromise.set_value();
    // The limit keeps the peer from hanging for good if the test ends early and the promise is not
    // fulfilled in time.
    end.wait_for(30s);
  });
  // The first call may wait up to 30 s, so the 50 ms below can come from nothing but the second
  // call's own deadline.
  auto backend = RemoteBackend::open(address(holding.port()), RemoteLimits{.replyDeadline = 30s});
  ASSERT_TRUE(backend) << errorName(backend.error());
  std::atomic<bool> firstDone{false};
  std::thread first([&] {
    (void)(*backend)->query("memory", "g.V().count()");
    firstDone = true;
  });
  // The second call may start only once the peer has taken the first query; before that it could
  // win the connection itself and test nothing.
  held.wait();
  {
    CallDeadlineScope scope(CallClock::now() + 50ms);
    auto rows = (*backend)->query("memory", "g.V().count()");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), Error::Timeout);
    // Answered while the first call still holds the connection.
    EXPECT_FALSE(firstDone.load());
  }
  // Must come before the join: the first call returns when the peer lets go, and joining first
  // would wait for the 30 s limits. The peer closes without a reply, so the backend may connect
  // once more; that run finds the end already set and returns at once.
  endPromise.set_value();
  first.join();
}

TEST(RemoteBackendTest, ACallWhoseDeadlinePassedSendsNothing) {
  FakeTeskServer answering([](const QueryFrame& frame) {
    return isHello(frame) ? helloReply() : resultFrame(GremlinValue::ofInt(1)) + endFrame();
  });
  auto backend = openOn(answering.port());
  ASSERT_TRUE(backend);
  {
    // The deadline lies 1 ms in the past and covers this call alone; the backend was opened and
    // greeted before the scope began.
    CallDeadlineScope scope(CallClock::now() - std::chrono::milliseconds(1));
    auto rows = backend->query("memory", "g.V().count()");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), Error::Timeout);
  }
  EXPECT_EQ(answering.queries().size(), 1u);  // the greeting alone
  // Outside the scope the same backend answers normally, so the expired call left the connection
  // usable.
  EXPECT_EQ(backend->query("memory", "g.V().count()"), std::string("[1]"));
}

// A server that stops reading cannot hold a write past the call's deadline either.
TEST(RemoteBackendTest, AServerThatStopsReadingEndsTheCallAtItsDeadline) {
  using namespace std::chrono_literals;
  std::promise<void> endPromise;
  std::shared_future<void> end = endPromise.get_future().share();
  FakePeer deaf(FakePeer::Transport::kTcp, [&](PeerSocket& socket) {
    readQueryFrame(socket);
    socket.write(helloReply());
    // Holds the socket open without reading the query. Returning here would close the connection,
    // and the client would see a loss instead of a write that cannot proceed.
    end.wait_for(20s);
  });
  auto backend = RemoteBackend::open(address(deaf.port()), RemoteLimits{.replyDeadline = 300ms});
  ASSERT_TRUE(backend) << errorName(backend.error());
  // Far more than the sockets between the two can buffer.
  auto rows = (*backend)->query("memory", "g.inject('" + std::string(32u << 20, 'x') + "')");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), Error::Timeout);
  endPromise.set_value();
}

TEST(RemoteBackendTest, ManyFramesPastTheReplyCapAnswerTooLarge) {
  // Each frame is small, and only their sum passes the cap: 40 rows of 1000 characters are 40,000
  // against 16 * 1024 = 16,384, exceeded by the 17th row at the latest.
  const std::string row = resultFrame(GremlinValue::ofString(std::string(1000, 'x')));
  std::string reply;
  for (int i = 0; i < 40; ++i) reply += row;
  auto server = answering(reply + endFrame());
  auto backend = RemoteBackend::open(address(server.port()), {.maxReplyBytes = 16 * 1024});
  ASSERT_TRUE(backend);
  auto rows = (*backend)->query("memory", "g.V().values('body')");
  // Too many small frames give a successful call with a failure row, whereas a single oversized
  // frame fails the call with MessageTooLarge.
  ASSERT_TRUE(rows) << errorName(rows.error());
  EXPECT_EQ(*rows, R"(["ERROR:QueryResultTooLarge"])");
  // The whole reply was read: the connection is still in step.
  auto again = (*backend)->query("memory", "g.V().values('body')");
  ASSERT_TRUE(again);
  // The greeting and two queries make three. A reconnect between the calls would have added a
  // second greeting.
  EXPECT_EQ(server.queries().size(), 3u);
}

}  // namespace
}  // namespace korvane::access
