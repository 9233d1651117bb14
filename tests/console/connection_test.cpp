// The transports: address rules, local and TCP sockets, and the WebSocket client
// against a small fake peer that checks what the client sends.

#include "console/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "base/byte_order.h"
#include "client/tcp_stream.h"
#include "client/websocket_stream.h"
#include "support/temp_dir.h"
#include "tests/console/fake_peer.h"

namespace korvane::console {
namespace {

using client::kMaxUpgradeReplyHead;
using client::parseTcpAddress;
using testing::FakePeer;
using testing::PeerSocket;

TEST(ConnectionTest, AddressRules) {
  // The port defaults to 0 so that rows expecting an error can leave it out; it is compared only
  // when parsing succeeds.
  struct Case {
    const char* text;
    std::optional<Error> error;
    std::uint16_t port = 0;
  };
  // The last colon separates host and port, so "::1:8080" is the host ::1 with port 8080, and text
  // without a colon has no valid address. A port may start with a plus and have underscores
  // between digits, but not at either end. Hosts are strict: localhost in lower case only, four
  // decimal parts without leading zeros, and no brackets or zone names.
  const Case cases[] = {
      {"127.0.0.1:8080", std::nullopt, 8080},
      {"localhost:8080", std::nullopt, 8080},
      {"::1:8080", std::nullopt, 8080},
      {"0.0.0.0:0", std::nullopt, 0},
      {"127.0.0.1:+8080", std::nullopt, 8080},
      {"127.0.0.1:8_080", std::nullopt, 8080},
      {"127.0.0.1:65535", std::nullopt, 65535},
      {"127.0.0.1", Error::InvalidAddress},
      {"127.0.0.1:", Error::InvalidPort},
      {"127.0.0.1:65536", Error::InvalidPort},
      {"127.0.0.1:_8080", Error::InvalidPort},
      {"127.0.0.1:8080_", Error::InvalidPort},
      {"127.0.0.1:-1", Error::InvalidPort},
      {"127.0.0.1:+", Error::InvalidPort},
      {"127.0.0.1:80a", Error::InvalidPort},
      {"bad host:x", Error::InvalidPort},  // the port is checked first
      {"db.example:80", Error::InvalidAddress},
      {"LOCALHOST:80", Error::InvalidAddress},
      {"[::1]:8080", Error::InvalidAddress},
      {"010.0.0.1:1", Error::InvalidAddress},
      {"256.0.0.1:1", Error::InvalidAddress},
      {"1.2.3:1", Error::InvalidAddress},
      {"1.2.3.4.5:1", Error::InvalidAddress},
      {"fe80::1%eth0:80", Error::InvalidAddress},
      {":80", Error::InvalidAddress},
  };
  for (const Case& c : cases) {
    auto address = parseTcpAddress(c.text);
    if (c.error) {
      ASSERT_FALSE(address) << c.text;
      EXPECT_EQ(errorName(address.error()), errorName(*c.error)) << c.text;
    } else {
      ASSERT_TRUE(address) << c.text << ": " << errorName(address.error());
      EXPECT_EQ(address->port, c.port) << c.text;
    }
  }
  auto localhost = parseTcpAddress("localhost:1");
  // The address bytes are in written order, so 127 is the first of the four and 1 the last.
  EXPECT_EQ(localhost->address[0], 127);
  EXPECT_EQ(localhost->address[3], 1);

  // Callers may narrow the host forms; a dotted quad is always one.
  const client::AddressForms ipv4Only{.localhost = false, .ipv6 = false};
  EXPECT_EQ(parseTcpAddress("localhost:1", ipv4Only).error(), Error::InvalidAddress);
  // This is the host ::1 with port 1, which is fine by default and is refused here only because
  // IPv6 is switched off.
  EXPECT_EQ(parseTcpAddress("::1:1", ipv4Only).error(), Error::InvalidAddress);
  EXPECT_TRUE(parseTcpAddress("10.0.0.1:1", ipv4Only));
}

// A peer that echoes every byte back.
void echo(PeerSocket& socket) {
  while (auto byte = socket.readExact(1)) socket.write(*byte);
}

TEST(ConnectionTest, TcpLocalAndIpv6StreamsCarryBytes) {
  // The directory is declared before the peers, so it is destroyed after them and the socket path
  // exists as long as the local peer does.
  korvane::testing::TempDir dir;
  FakePeer tcp(FakePeer::Transport::kTcp, echo);
  FakePeer local(FakePeer::Transport::kLocal, echo, (dir.path() / "s.sock").string());
  // The third target reaches the first peer again under the name localhost, so that peer serves
  // two connections.
  std::vector<std::string> targets = {tcp.target(), local.target(),
                                      "tcp://localhost:" + std::to_string(tcp.port())};
  for (const std::string& target : targets) {
    auto connection = connectTarget(ConnectOptions{target, std::nullopt, "", target});
    ASSERT_TRUE(connection) << target << ": " << errorName(connection.error());
    ASSERT_TRUE((*connection)->writeAll("hello"));
    char buffer[5];
    // readExact succeeds only with the full count, even if the five bytes arrive in pieces.
    ASSERT_TRUE((*connection)->readExact(buffer, 5));
    EXPECT_EQ(std::string_view(buffer, 5), "hello");
  }
  // IPv6 loopback, where the host has it.
  int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  // If the host can't even create an IPv6 socket, this part is skipped instead of failing.
  if (probe >= 0) {
    ::close(probe);
    auto refused = connectTarget(ConnectOptions{"tcp://::1:1", std::nullopt, "", ""});
    ASSERT_FALSE(refused);
    // Nothing is expected to listen on port 1, and which error comes back depends on the host.
    // What counts is that the address itself was accepted.
    EXPECT_NE(refused.error(), Error::InvalidAddress);
  }
}

TEST(ConnectionTest, PeerClosingIsEndOfStreamAndLongSocketPathIsRefused) {
  // The peer sends two bytes and hangs up while four are wanted, so the read has to fail and not
  // report a short success.
  FakePeer peer(FakePeer::Transport::kTcp, [](PeerSocket& socket) { socket.write("ab"); });
  auto connection = connectTarget(ConnectOptions{peer.target(), std::nullopt, "", ""});
  ASSERT_TRUE(connection);
  char buffer[4];
  auto result = (*connection)->readExact(buffer, 4);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::EndOfStream);

  // A target that starts with a slash is a local socket path. These 201 characters don't fit into
  // the fixed path field of a Unix socket address, so the path is refused and not cut short.
  auto tooLong = connectTarget(ConnectOptions{"/" + std::string(200, 'x'), std::nullopt, "", ""});
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error(), Error::SocketPathTooLong);
}

// A WebSocket peer: records the upgrade request, answers with `reply(request)`, and
// then runs `after` on the socket.
struct WsPeer {
  // Stored before the reply is written, so a test may read it as soon as its connection has been
  // accepted.
  std::string request;
  // Must be set before a client connects, as calling an empty std::function throws.
  std::function<std::string(const std::string&)> reply;
  // By default nothing follows the handshake: the handler returns and the connection ends.
  std::function<void(PeerSocket&)> after = [](PeerSocket&) {};
  // Declared last so that the members its handler uses are built before it and destroyed after it.
  // The handler captures this, so a WsPeer must stay where it was created.
  FakePeer peer{FakePeer::Transport::kTcp, [this](PeerSocket& socket) {
                  auto head = socket.readHttpHead();
                  // Without a complete request head nothing is stored or answered, and request
                  // keeps its earlier value.
                  if (!head) return;
                  request = *head;
                  socket.write(reply(*head));
                  after(socket);
                }};
};

// Builds an accepting reply whose accept value is computed from the key in the request. A test can
// pass its own acceptLine instead, which may hold several header lines; the first %s in it is
// replaced by the correct value.
std::string switching(const std::string& request, std::string_view acceptLine = {}) {
  std::string accept = testing::webSocketAccept(testing::headerValue(request, "Sec-WebSocket-Key"));
  std::string line =
      acceptLine.empty() ? "Sec-WebSocket-Accept: " + accept : std::string(acceptLine);
  if (line.find("%s") != std::string::npos) line.replace(line.find("%s"), 2, accept);
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
         line + "\r\n\r\n";
}

// The suffix is placed directly after the port, so a path has to bring its own leading slash.
Result<std::unique_ptr<ConsoleConnection>> connectWs(WsPeer& ws, std::string suffix = "") {
  std::string target = "ws://127.0.0.1:" + std::to_string(ws.peer.port()) + suffix;
  return connectTarget(ConnectOptions{target, std::nullopt, "", target});
}

TEST(WebSocketTest, UpgradeRequestIsExactAndHostIsAsTyped) {
  WsPeer ws;
  ws.reply = [](const std::string& request) { return switching(request); };
  ASSERT_TRUE(connectWs(ws));
  std::string key = testing::headerValue(ws.request, "Sec-WebSocket-Key");
  // Sixteen random bytes in base64 make 24 characters, padding included.
  EXPECT_EQ(key.size(), 24u);
  std::string port = std::to_string(ws.peer.port());
  // Without a path in the target the client asks for "/". The whole request is compared, so the
  // order and spelling of its headers are fixed too.
  EXPECT_EQ(ws.request, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                            key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");

  // The same peer is used again and its stored request is overwritten, which is why the first key
  // was copied out above.
  std::string target = "ws://localhost:" + port + "/p?q=1";
  ASSERT_TRUE(connectTarget(ConnectOptions{target, std::nullopt, "", ""}));
  EXPECT_TRUE(ws.request.starts_with("GET /p?q=1 HTTP/1.1\r\nHost: localhost:" + port + "\r\n"))
      << ws.request;
  // Fresh keys each time.
  EXPECT_NE(testing::headerValue(ws.request, "Sec-WebSocket-Key"), key);
}

TEST(WebSocketTest, HandshakeReplies) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> reply;
    std::optional<Error> error;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.0 101",
       [](const std::string& r) {
         std::string s = switching(r);
         // In "HTTP/1.1" the digits of the version are at offsets 5 and 7, so the status line now
         // says HTTP/1.0, and the client still accepts it.
         s[5] = '1';
         s[7] = '0';
         return s;
       },
       std::nullopt},
      {"capitals and blanks",
       [](const std::string& r) { return switching(r, "SEC-WEBSOCKET-ACCEPT: \t %s \t"); },
       std::nullopt},
      {"status 200",
       [](const std::string&) {
         return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
       },
       Error::WebSocketHandshakeRejected},
      {"short head", [](const std::string&) { return std::string("HTTP/1\r\n\r\n"); },
       Error::WebSocketHandshakeRejected},
      {"no accept line",
       [](const std::string&) {
         // The status is right but the proof is absent, so this counts as a mismatch and not as a
         // rejected handshake.
         return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
       },
       Error::WebSocketAcceptMismatch},
      {"first accept line wrong",
       [](const std::string& r) {
         // The second line holds the correct value, but the first one decides, so the handshake
         // still fails.
         return switching(r, "Sec-WebSocket-Accept: AAAA\r\nSec-WebSocket-Accept: %s");
       },
       Error::WebSocketAcceptMismatch},
      {"head too large",
       [](const std::string&) { return "HTTP/1.1 101 OK\r\nX: " + std::string(9000, 'a'); },
       Error::WebSocketHandshakeTooLarge},
      {"closed mid-head", [](const std::string&) { return std::string("HTTP/1.1 101"); },
       Error::EndOfStream},
  };
  for (const Case& c : cases) {
    // Every case gets a fresh peer, so one reply can't affect the next.
    WsPeer ws;
    ws.reply = c.reply;
    auto connection = connectWs(ws);
    if (c.error) {
      ASSERT_FALSE(connection) << c.what;
      EXPECT_EQ(errorName(connection.error()), errorName(*c.error)) << c.what;
    } else {
      EXPECT_TRUE(connection) << c.what << ": " << errorName(connection.error());
    }
  }
}

TEST(WebSocketTest, ReplyHeadOfExactly8193BytesIsAccepted) {
  WsPeer ws;
  ws.reply = [](const std::string& r) {
    std::string head = switching(r);
    std::string pad = "X-Pad: ";
    // The padding line also costs its name and its own line end. With a head of 129 bytes and a
    // limit of 8193, fill is 8193 - 129 - 7 - 2 = 8055, and the head comes out at exactly the
    // limit.
    std::size_t fill = kMaxUpgradeReplyHead - head.size() - pad.size() - 2;
    // The insertion point is just before the final blank line, so the head still ends in the empty
    // line that closes it.
    head.insert(head.size() - 2, pad + std::string(fill, 'p') + "\r\n");
    EXPECT_EQ(head.size(), kMaxUpgradeReplyHead);
    return head;
  };
  EXPECT_TRUE(connectWs(ws));

  WsPeer over;
  over.reply = [](const std::string& r) {
    std::string head = switching(r);
    // The padding alone is as long as the limit, so the whole head is sure to exceed it.
    head.insert(head.size() - 2, "X-Pad: " + std::string(kMaxUpgradeReplyHead, 'p') + "\r\n");
    return head;
  };
  auto refused = connectWs(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::WebSocketHandshakeTooLarge);
}

TEST(WebSocketTest, RequestOver512BytesIsRefusedBeforeSending) {
  WsPeer ws;
  ws.reply = [](const std::string& r) { return switching(r); };
  std::string hostAndPort = "127.0.0.1:" + std::to_string(ws.peer.port());
  // 138 fixed bytes: path and host-and-port together may take 374.
  std::string fits = "/" + std::string(374 - hostAndPort.size() - 1, 'p');
  // With a host and port of 15 bytes, the path is a slash and 358 letters: 138 + 15 + 359 = 512,
  // which is still allowed.
  EXPECT_TRUE(connectWs(ws, fits));
  // Cleared so that the check at the end can't see the request of the connection that succeeded.
  ws.request.clear();
  // One more letter makes 513 bytes.
  auto refused = connectWs(ws, fits + "p");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::NoSpaceLeft);
  EXPECT_EQ(ws.request, "");
}

TEST(WebSocketTest, FramesBothWays) {
  // Both vectors are declared before the peer, so they outlive the handler that fills them.
  std::vector<testing::WsFrame> received;
  std::vector<std::string> headers;
  WsPeer ws;
  ws.reply = [](const std::string& r) { return switching(r); };
  ws.after = [&](PeerSocket& socket) {
    // Two client messages of 200 and 100,000 bytes.
    for (int i = 0; i < 2; ++i) {
      std::string header;
      auto frame = testing::readClientWsFrame(socket, &header);
      if (!frame) return;
      received.push_back(*frame);
      headers.push_back(header);
    }
    std::string key = "\x11\x22\x33\x44";
    // A ping first, then one stream split oddly over a masked text frame, an empty
    // binary frame, a continuation and a pong; then the pong the client sent back.
    socket.write(testing::serverWsFrame(0x9, "\xAB\xCD"));
    // The client must unmask a server frame when its mask bit is set, or "hel" would come out
    // scrambled.
    socket.write(testing::serverWsFrame(0x1, "hel", &key));
    socket.write(testing::serverWsFrame(0x2, ""));
    // This pong lands between two pieces of the stream. Its payload must not end up in the data,
    // and the pieces around it still join to "hel" + "lo world", 11 bytes.
    socket.write(testing::serverWsFrame(0xA, "ignored"));
    socket.write(testing::serverWsFrame(0x0, "lo world"));
    // The client answers the ping while it is reading data, so its pong arrives here without the
    // test sending anything itself.
    auto pong = testing::readClientWsFrame(socket, nullptr);
    if (pong) received.push_back(*pong);
    socket.write(testing::serverWsFrame(0x8, ""));
  };
  auto connection = connectWs(ws);
  ASSERT_TRUE(connection);
  // The two sizes force both extended length forms: 200 is over 125 and needs 16 bits, and 100,000
  // is over 65,535 and needs 64.
  ASSERT_TRUE((*connection)->writeAll(std::string(200, 'a')));
  ASSERT_TRUE((*connection)->writeAll(std::string(100000, 'b')));
  char buffer[11];
  ASSERT_TRUE((*connection)->readExact(buffer, 11));
  EXPECT_EQ(std::string_view(buffer, 11), "hello world");
  // The close frame is reported as the end of the stream, just like a closed socket.
  auto closed = (*connection)->readExact(buffer, 1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), Error::EndOfStream);

  // The handler stores its last frame before it sends the close frame, and that frame has been
  // read by now, so the vectors are complete.
  ASSERT_EQ(received.size(), 3u);
  // 0x82 is a final binary frame, 0xFE is the mask bit plus 126, which announces a 16-bit length,
  // and 0x00C8 is 200. With the four-byte mask key that makes 2 + 2 + 4 = 8 header bytes.
  EXPECT_EQ(headers[0].substr(0, 4), std::string("\x82\xFE\x00\xC8", 4));
  EXPECT_EQ(headers[0].size(), 8u);
  EXPECT_EQ(received[0].payload, std::string(200, 'a'));
  // Here the mask bit plus 127 announces a 64-bit length, and 0x186A0 is 100,000. The header is 2
  // + 8 + 4 = 14 bytes.
  EXPECT_EQ(headers[1].substr(0, 10), std::string("\x82\xFF\x00\x00\x00\x00\x00\x01\x86\xA0", 10));
  EXPECT_EQ(headers[1].size(), 14u);
  EXPECT_EQ(received[1].payload, std::string(100000, 'b'));
  // 0x8A is a final pong frame. It has to carry the ping's payload back, masked like every frame a
  // client sends.
  EXPECT_EQ(received[2].first, 0x8A);
  EXPECT_TRUE(received[2].masked);
  EXPECT_EQ(received[2].payload, "\xAB\xCD");
}

TEST(WebSocketTest, AnnouncedLengthsAllocateNothingAndControlFramesAreCapped) {
  // A data frame announcing 2^62 bytes is streamed: the read fails when the peer
  // goes away, not by trying to allocate.
  WsPeer huge;
  huge.reply = [](const std::string& r) { return switching(r); };
  huge.after = [](PeerSocket& socket) {
    // A final binary frame without a mask, where 127 says that a 64-bit length follows.
    std::string frame = "\x82\x7F";
    appendBe64(frame, std::uint64_t{1} << 62);
    socket.write(frame + "abc");
  };
  auto connection = connectWs(huge);
  ASSERT_TRUE(connection);
  char buffer[3];
  // The three bytes are handed over although the announced frame is nowhere near complete.
  ASSERT_TRUE((*connection)->readExact(buffer, 3));
  auto ended = (*connection)->readExact(buffer, 1);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), Error::EndOfStream);

  WsPeer ping;
  ping.reply = [](const std::string& r) { return switching(r); };
  ping.after = [](PeerSocket& socket) {
    // The same length form on a ping. WebSocket control frames may carry at most 125 bytes, so
    // this length is already out of bounds.
    std::string frame = "\x89\x7F";
    appendBe64(frame, std::uint64_t{1} << 40);
    socket.write(frame);
  };
  auto pinged = connectWs(ping);
  ASSERT_TRUE(pinged);
  auto refused = (*pinged)->readExact(buffer, 1);
  ASSERT_FALSE(refused);
  // No payload was sent at all, so the client has to refuse the ping by its announced length
  // instead of waiting for the bytes.
  EXPECT_EQ(refused.error(), Error::MessageTooLarge);
}

TEST(WebSocketTest, ClosingSendsNothing) {
  std::string afterHandshake;
  WsPeer ws;
  ws.reply = [](const std::string& r) { return switching(r); };
  // This returns only when the client closes, and collects whatever it sent before that.
  ws.after = [&](PeerSocket& socket) { afterHandshake = socket.readToEnd(); };
  {
    // The inner block destroys the connection before the wait below. If it lived on, the peer
    // would keep reading and the loop would not end.
    auto connection = connectWs(ws);
    ASSERT_TRUE(connection);
  }
  // The peer's handler finishes once it sees the stream end.
  while (ws.peer.connectionsServed() == 0) std::this_thread::yield();
  // Even a close frame would show up here, so the client simply drops the connection.
  EXPECT_EQ(afterHandshake, "");
}

}  // namespace
}  // namespace korvane::console
