// The WebSocket side of a connection: the opening handshake and its refusals, client
// frames (masking, control frames, fragments, bounds) and a request through it.

#include "server/ws/websocket_connection.h"

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "base/str_cat.h"
#include "server/graphbinary_peer.h"
#include "server/net/input_budget.h"
#include "server/tesk_test_stream.h"
#include "support/log_capture.h"

namespace korvane::server::ws {
namespace {

using testing::MemoryStream;
using testing::requestId;

// Plays hand-built client bytes to the server side of a WebSocket connection and compares what it
// writes, down to single close frames. Upgrade decisions are also checked by calling decideUpgrade
// directly; connection tests join head() and clientFrame() output into pieces and pass them to the
// fixture's serve(), which strips the HTTP reply head and returns the frames or refusal body
// behind it. Accounts and authRequired must be set before serve(), because the connection runs to
// its end inside that call.
constexpr std::string_view kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

// Header lines in `extra` must bring their own CRLF, since the CRLF added after them is meant as
// the blank line that ends the head.
std::string head(std::string_view extra = {}) {
  return strCat("GET /gremlin HTTP/1.1\r\nHost: 127.0.0.1:8182\r\nUpgrade: websocket\r\n",
                "Connection: Upgrade\r\nSec-WebSocket-Key: ", kSampleKey, "\r\n", extra, "\r\n");
}

// A masked client frame.
std::string clientFrame(std::uint8_t first, std::string_view payload, bool masked = true) {
  // `first` is the whole first byte (FIN bit, reserved bits and opcode), so a test can also send
  // invalid combinations. 0x82 is a complete binary message, 0x02 starts a fragmented one, 0x80
  // ends it; 0x89, 0x8A and 0x88 are ping, pong and close.
  std::string out(1, static_cast<char>(first));
  const std::uint8_t maskBit = masked ? 0x80 : 0;
  // Up to 125 the length sits in the second byte; up to 65535 that byte says 126 and two
  // big-endian bytes follow; beyond that it says 127 and eight follow. A masked payload of 200
  // bytes thus has FE 00 C8 after the first byte.
  if (payload.size() <= 125) {
    out.push_back(static_cast<char>(maskBit | payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out.push_back(static_cast<char>(maskBit | 126));
    appendBe16(out, static_cast<std::uint16_t>(payload.size()));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    appendBe64(out, payload.size());
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) out.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i]);
  }
  return out;
}

// This serve() hides the base fixture's function of the same name, which runs a bare TESK
// connection without the WebSocket layer.
class WebSocketConnectionTest : public testing::TeskServerFixture {
 protected:
  // Serves one connection; returns what the server wrote after the 101 reply.
  std::string serve(std::vector<std::string> pieces, std::string* handshake = nullptr) {
    MemoryStream stream(std::move(pieces));
    net::ConnectionInfo info{context, net::Transport::kTcp, true};
    ws::serveWebSocketConnection(stream, {}, info);
    // The first blank line ends the HTTP reply head. Without one, `handshake` becomes empty and
    // the whole output is returned, so a server that wrote nothing yields an empty string.
    const std::size_t end = stream.written.find("\r\n\r\n");
    if (handshake) *handshake = stream.written.substr(0, end == std::string::npos ? 0 : end + 4);
    return end == std::string::npos ? stream.written : stream.written.substr(end + 4);
  }
};

TEST_F(WebSocketConnectionTest, AcceptValueAndHandshakeReply) {
  EXPECT_EQ(ws::webSocketAccept(kSampleKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // The header name is in capitals, the value has spaces on both sides and the head lacks its
  // closing blank line. The accept value must still be that of the bare key, as a space hashed
  // with it would change the result.
  auto decision = ws::decideUpgrade(
      "GET / HTTP/1.1\r\nHost: localhost\r\nSEC-WEBSOCKET-KEY:    dGhlIHNhbXBsZSBub25jZQ==  ");
  ASSERT_EQ(decision.kind, ws::UpgradeDecision::Kind::kAccept);
  EXPECT_EQ(decision.reply,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
  // 34 + 20 + 21 + 54 bytes: status line, two fixed headers, and the accept header with the blank
  // line.
  EXPECT_EQ(decision.reply.size(), 129u);
}

TEST_F(WebSocketConnectionTest, RefusedUpgrades) {
  // Scheme, host and port of the Origin must match those the Host header stands for. Ports compare
  // as numbers, so 08182 equals 8182; an http Origin without a port means 80, which differs from
  // 8182. The POST row has no key either, yet gives kMethodNotAllowed: the method is judged before
  // the key.
  const struct {
    std::string head;
    ws::UpgradeDecision::Kind kind;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1", ws::UpgradeDecision::Kind::kNoKey},
      {head("Origin: http://evil.example\r\n"), ws::UpgradeDecision::Kind::kForbidden},
      {head("Origin: null\r\n"), ws::UpgradeDecision::Kind::kForbidden},
      // Same host name, but not a loopback one.
      {"GET / HTTP/1.1\r\nHost: db.example:8182\r\nOrigin: http://db.example\r\n"
       "Sec-WebSocket-Key: x",
       ws::UpgradeDecision::Kind::kForbidden},
      // A page on another port of this host is another origin; so is another
      // scheme, or another name for this host.
      {head("Origin: http://127.0.0.1:3000\r\n"), ws::UpgradeDecision::Kind::kForbidden},
      {head("Origin: https://127.0.0.1:8182\r\n"), ws::UpgradeDecision::Kind::kForbidden},
      {head("Origin: http://localhost:8182\r\n"), ws::UpgradeDecision::Kind::kForbidden},
      {head("Origin: http://127.0.0.1:8182/\r\n"), ws::UpgradeDecision::Kind::kForbidden},
      {head("Origin: http://127.0.0.1\r\n"), ws::UpgradeDecision::Kind::kForbidden},
      {head("Origin: http://127.0.0.1:8182\r\n"), ws::UpgradeDecision::Kind::kAccept},
      {head("Origin: http://127.0.0.1:08182\r\n"), ws::UpgradeDecision::Kind::kAccept},
      {"GET / HTTP/1.1\r\nHost: localhost:8182\r\nOrigin: http://LOCALHOST:8182\r\n"
       "Sec-WebSocket-Key: x",
       ws::UpgradeDecision::Kind::kAccept},
      // Without a port both sides mean the scheme's own.
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:80\r\n"
       "Sec-WebSocket-Key: x",
       ws::UpgradeDecision::Kind::kAccept},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2",
       ws::UpgradeDecision::Kind::kMethodNotAllowed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws::decideUpgrade(c.head).kind, c.kind) << c.head;
  }
  // Over TLS the server's own origin is https.
  EXPECT_EQ(ws::decideUpgrade(head("Origin: https://127.0.0.1:8182\r\n"), true).kind,
            ws::UpgradeDecision::Kind::kAccept);
  EXPECT_EQ(ws::decideUpgrade(head("Origin: http://127.0.0.1:8182\r\n"), true).kind,
            ws::UpgradeDecision::Kind::kForbidden);
  // A head without a key closes the connection with nothing sent; a forbidden one
  // gets 403 and nothing more.
  EXPECT_EQ(serve({"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}), "");
  // The request shares a piece with the refused head. Had the server gone on to read frames, an
  // answer would follow the body.
  std::string refusal;
  std::string after = serve({head("Origin: http://evil.example\r\n") +
                             clientFrame(0x82, testing::eval(requestId(1), "g.inject(1)"))},
                            &refusal);
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 403 Forbidden\r\n")) << refusal;
  EXPECT_EQ(after, "Forbidden\n");
}

TEST_F(WebSocketConnectionTest, RequestsThroughMaskedFramesInAnyPieces) {
  const std::string message = testing::eval(requestId(7), "g.inject(1,2).count()");
  std::string all = head() + clientFrame(0x82, message);
  std::vector<std::string> pieces;
  // MemoryStream hands out at most one piece per read, so the server gets five bytes at a time and
  // must put the head, frame header, mask and payload together across reads.
  for (std::size_t at = 0; at < all.size(); at += 5) pieces.push_back(all.substr(at, 5));
  std::string handshake;
  auto r = testing::responses(serve(pieces, &handshake));
  EXPECT_NE(handshake.find("101 Switching Protocols"), std::string::npos);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, requestId(7));
  EXPECT_EQ(r[0].status, 200);
}

TEST_F(WebSocketConnectionTest, FragmentsAreJoinedAndControlFramesAnswered) {
  const std::string message = testing::eval(requestId(8), "g.inject(1)");
  const std::string ping(200, 'p');
  // The message is cut at bytes 10 and 20, so it must be at least 20 bytes long or substr()
  // throws. The ping falls inside the fragmented message, where control frames are allowed and
  // must not disturb the joining. The unrequested pong gets no answer.
  std::string all =
      head() + clientFrame(0x02, message.substr(0, 10)) + clientFrame(0x89, std::string(20, 'p')) +
      clientFrame(0x00, message.substr(10, 10)) + clientFrame(0x80, message.substr(20)) +
      clientFrame(0x8A, "pong") + clientFrame(0x88, "\x03\xE8");
  std::string out = serve({all});
  // The ping is answered at once, between the fragments' answer and nothing else.
  ASSERT_TRUE(out.starts_with("\x8A\x14" + std::string(20, 'p'))) << out.size();
  // The pong is 22 bytes: a two-byte header, where 0x14 is the length 20, and the ping's payload
  // unmasked.
  out.erase(0, 22);
  // Searched from the end because the response could contain the same four bytes. The size check
  // then proves that the close frame comes last.
  const std::size_t close = out.rfind("\x88\x02\x03\xE8");
  ASSERT_NE(close, std::string::npos);
  ASSERT_EQ(close + 4, out.size());
  auto r = testing::responses(out.substr(0, close));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, requestId(8));
  EXPECT_EQ(r[0].status, 200);
}

// A `close` request is answered, then the server ends the connection with a close
// frame of its own; what the peer sent after it is not served.
TEST_F(WebSocketConnectionTest, ACloseRequestIsAnsweredAndTheServerCloses) {
  const std::string close = testing::request(requestId(3), "close", {}, "session");
  const std::string after = testing::eval(requestId(4), "g.inject(1)");
  std::string out = serve({head() + clientFrame(0x82, close) + clientFrame(0x82, after)});
  const std::string normalClose("\x88\x02\x03\xE8", 4);
  ASSERT_TRUE(out.ends_with(normalClose)) << out.size();
  auto r = testing::responses(out.substr(0, out.size() - normalClose.size()));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, requestId(3));
  EXPECT_EQ(r[0].status, 204);
}

TEST_F(WebSocketConnectionTest, ProtocolViolationsAreAnsweredWithACloseFrameAndEndIt) {
  const std::string message = testing::eval(requestId(1), "g.inject(1)");
  const std::string protocolError("\x88\x02\x03\xEA", 4);
  const std::string tooBig("\x88\x02\x03\xF1", 4);
  // A bare header claiming one byte more than the limit. The refusal must come from the length
  // alone, before that much data is awaited or stored.
  std::string huge(1, '\x82');
  huge.push_back(static_cast<char>(0x80 | 127));
  appendBe64(huge, ws::kMaxWebSocketMessage + 1);
  // 0xC2 and 0x92 are 0x82 with reserved bits 0x40 and 0x10 added; 0x09 and 0x08 are ping and
  // close without the FIN bit. A control payload of 126 bytes is one over its bound.
  const struct {
    const char* what;
    std::string frame;
    std::string answer;
  } cases[] = {
      {"unmasked", clientFrame(0x82, message, false), protocolError},
      {"reserved bit 1", clientFrame(0xC2, message), protocolError},
      {"reserved bit 3", clientFrame(0x92, message), protocolError},
      {"unknown data opcode", clientFrame(0x83, message), protocolError},
      {"unknown control opcode", clientFrame(0x8B, ""), protocolError},
      {"fragmented ping", clientFrame(0x09, "p"), protocolError},
      {"fragmented close", clientFrame(0x08, ""), protocolError},
      {"control over 125 bytes", clientFrame(0x89, std::string(126, 'x')), protocolError},
      {"close of one byte", clientFrame(0x88, "\x03"), protocolError},
      {"continuation without a start", clientFrame(0x80, message), protocolError},
      {"a new message inside a fragmented one",
       clientFrame(0x02, message.substr(0, 5)) + clientFrame(0x82, message), protocolError},
      {"over 64 MiB", huge, tooBig},
  };
  for (const auto& c : cases) {
    // A valid request follows the bad frame; comparing the entire output shows that it gets no
    // answer.
    EXPECT_EQ(serve({head() + c.frame + clientFrame(0x82, message)}), c.answer) << c.what;
  }
}

// A peer's close is answered with its own code when that code may travel; a code
// that may not is a protocol error (1002), a reason that is not UTF-8 bad data
// (1007). Either way the connection ends there.
TEST_F(WebSocketConnectionTest, ClosesAreAnsweredByTheirCodeAndReason) {
  const std::string message = testing::eval(requestId(1), "g.inject(1)");
  auto code = [](std::uint16_t value, std::string_view reason = {}) {
    std::string payload;
    appendBe16(payload, value);
    payload.append(reason);
    return payload;
  };
  // The length is fixed at 2 because the reason is not sent back: 1000 gives 88 02 03 E8, with or
  // without a reason.
  auto answer = [&](std::uint16_t value) { return "\x88\x02" + code(value); };
  const std::string protocolError = answer(1002);
  const std::string badData = answer(1007);
  // The codes sit on both sides of the borders: 999 and 1000, 1014 and 1015, 2999 and 3000, 4999
  // and 5000. The empty close is answered by an empty one, whose expected string needs an explicit
  // length because it contains a NUL.
  const struct {
    std::string payload;
    std::string answer;
  } cases[] = {
      {"", std::string("\x88\x00", 2)},
      {code(1000), answer(1000)},
      {code(1000, "bye \xC3\xA9"), answer(1000)},
      {code(1001), answer(1001)},
      {code(1003), answer(1003)},
      {code(1007), answer(1007)},
      {code(1011), answer(1011)},
      {code(1014), answer(1014)},
      {code(3000), answer(3000)},
      {code(4999), answer(4999)},
      {code(0), protocolError},
      {code(999), protocolError},
      {code(1004), protocolError},
      {code(1005), protocolError},
      {code(1006), protocolError},
      {code(1015), protocolError},
      {code(1016), protocolError},
      {code(2999), protocolError},
      {code(5000), protocolError},
      {code(65535), protocolError},
      // A bad code is named before a bad reason.
      {code(0, "\xFF"), protocolError},
      {code(1000, "\xFF"), badData},
      {code(1000, "cut \xC3"), badData},
      {code(1000, "\xC0\xAF"), badData},      // overlong
      {code(4000, "\xED\xA0\x80"), badData},  // a surrogate
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(serve({head() + clientFrame(0x88, cases[i].payload) + clientFrame(0x82, message)}),
              cases[i].answer)
        << "case " << i;
  }
}

TEST_F(WebSocketConnectionTest, BeforeLoginAMessageHoldsOnlyWhatALoginNeeds) {
  addUser("local", "root", "x", storage::kCapabilityAdmin);
  authRequired = true;
  const std::string tooBig("\x88\x02\x03\xF1", 4);
  // The filler alone is as long as the limit, so the script and request around it push the message
  // over, whatever the limit's value.
  const std::string large = testing::eval(
      requestId(2), "g.inject('" + std::string(net::kPreLoginMessageLimit, 'y') + "').count()");
  const std::string login = testing::authentication(requestId(1), authPayload("root", "x"));
  // Refused from its header on, in one frame or in fragments.
  EXPECT_EQ(serve({head() + clientFrame(0x82, large)}), tooBig);
  // The fragments count together towards the limit. The output is the close frame alone, so the
  // message is not held and challenged as a small request would be.
  EXPECT_EQ(serve({head() + clientFrame(0x02, large.substr(0, 9000)) +
                   clientFrame(0x80, large.substr(9000))}),
            tooBig);
  // After a login the same message is served.
  auto r =
      testing::responses(serve({head() + clientFrame(0x82, login) + clientFrame(0x82, large)}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].status, 200);
  EXPECT_EQ(r[1].status, 200);
}

TEST_F(WebSocketConnectionTest, ScriptsAreLoggedByTheirFirstBytesAndLength) {
  korvane::testing::LogCapture logs;
  // 524288 filler bytes and 20 around them, so the log must mention 524308 bytes.
  const std::string script = "g.inject('" + std::string(512u * 1024, 's') + "').count()";
  auto r =
      testing::responses(serve({head() + clientFrame(0x82, testing::eval(requestId(3), script))}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 200);
  EXPECT_TRUE(logs.contains("... (" + std::to_string(script.size()) + " bytes)"));
  // The lines are summed so that a script logged in parts is caught too: 64 KiB is an eighth of
  // its length.
  std::size_t logged = 0;
  for (const auto& line : logs.lines()) logged += line.size();
  EXPECT_LT(logged, 64u * 1024);
}

TEST_F(WebSocketConnectionTest, ATeskReplyGoesOutAsOneMessagePerFrame) {
  addUser("local", "root", "x", storage::kCapabilityAdmin);
  // An admin command answers with one result frame, which went out in four pieces.
  const std::string command = R"({"list_databases":{}})";
  const std::string out =
      serve({head() + clientFrame(0x82, testing::teskFrame(8, command, {}, requestId(4))) +
             clientFrame(0x82, testing::queryFrame("g.inject(1,2,3)", {}, requestId(5)))});
  const auto payloads = testing::framePayloads(out);
  ASSERT_FALSE(payloads.empty());
  std::string types;
  for (const auto& payload : payloads) {
    // Parsing one message at a time shows where the message borders fall, which joined payloads
    // would hide. The admin command accounts for 5,6 and the three injected values for 5,5,5,6.
    const auto frames = testing::readFrames(payload);
    ASSERT_EQ(frames.size(), 1u) << "a message holds " << frames.size() << " frames";
    types += std::to_string(frames[0].type) + ",";
  }
  EXPECT_EQ(types, "5,6,5,5,5,6,");
}

}  // namespace
}  // namespace korvane::server::ws
