// Client connections of an embedding host: the addresses they take, the login, the
// answers of queries and administration commands against scripted peers, a
// WebSocket peer that pings mid-reply, and wss:// against a TLS listener whose
// certificate must be trusted and name the host.

#include "access/client_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine/storage/registry.h"
#include "server/net/listener.h"
#include "server/net/tls_stream.h"
#include "server/ws/websocket_connection.h"
#include "support/eventually.h"
#include "support/openssl_tool.h"
#include "support/temp_dir.h"
#include "tests/console/fake_peer.h"

namespace korvane::access {
namespace {

using console::testing::binary;
using console::testing::endFrame;
using console::testing::FakePeer;
using console::testing::FakeTeskServer;
using console::testing::headerValue;
using console::testing::PeerSocket;
using console::testing::QueryFrame;
using console::testing::readClientWsFrame;
using console::testing::resultFrame;
using console::testing::serverWsFrame;
using console::testing::teskFrame;
using console::testing::webSocketAccept;
using values::GremlinValue;

std::string tcp(std::uint16_t port) { return "tcp://localhost:" + std::to_string(port); }

// An empty user keeps the connect from sending a login, so a fake server records only the test's
// own requests. A failed connect is recorded without ending the test and yields null, so a caller
// should assert on the pointer before using it.
std::unique_ptr<ClientConnection> connectTo(std::uint16_t port) {
  auto connection = connectClient(tcp(port), "", "", "");
  EXPECT_TRUE(connection) << errorName(connection.error());
  return connection ? std::move(*connection) : nullptr;
}

TEST(ClientConnectionTest, AddressesItRefuses) {
  // Each row pins which check answers. An unknown or incomplete scheme gives UnsupportedPlatform,
  // a host or shape that cannot be used gives InvalidAddress, and 65536, one past the largest
  // 16-bit port, gives InvalidPort. A missing port counts as a malformed address, not as a bad
  // port. The last row is well formed, so its error comes from the connect itself and relies on
  // nothing listening on port 1.
  const std::pair<const char*, Error> cases[] = {
      {"http://127.0.0.1:1", Error::UnsupportedPlatform},
      {"127.0.0.1:1", Error::UnsupportedPlatform},
      {"tcp:/", Error::UnsupportedPlatform},
      {"tcp://db.example:80", Error::InvalidAddress},
      {"tcp://::1:80", Error::InvalidAddress},
      {"tcp://127.0.0.1", Error::InvalidAddress},
      {"tcp://127.0.0.1:65536", Error::InvalidPort},
      {"ws://localhost/path", Error::InvalidAddress},
      {"tcp://127.0.0.1:1", Error::ConnectionRefused},
  };
  for (const auto& [address, error] : cases) {
    auto connection = connectClient(address, "", "", "");
    ASSERT_FALSE(connection) << address;
    EXPECT_EQ(connection.error(), error) << address;
  }
}

TEST(ClientConnectionTest, ALoginIsSentOnlyWithAUserAndARefusalFailsTheConnect) {
  // Atomic because the handler reads it on another thread while the test thread waits inside
  // connectClient.
  std::atomic<bool> refuse{false};
  FakeTeskServer server([&](const QueryFrame& frame) -> std::string {
    // Byte 5 of the header tells requests apart; a login carries 10 there, as the check on the
    // first recorded frame confirms. The refusal is an error frame holding a string, closed by an
    // end frame like any other reply.
    if (frame.header[5] == 10 && refuse) {
      return teskFrame(9, binary(GremlinValue::ofString("Unauthorized"))) + endFrame();
    }
    return teskFrame(5, "") + endFrame();
  });
  ASSERT_TRUE(connectClient(tcp(server.port()), "ann", "pw", "users"));
  auto frames = server.queries();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header[5], 10);
  EXPECT_EQ(frames[0].db, "users");
  // The length is given because the text starts with a zero byte; without it the string would end
  // up empty. The count is 1 + 3 + 1 + 2 = 7: a zero, "ann", a zero, "pw".
  EXPECT_EQ(frames[0].script, std::string("\0ann\0pw", 7));

  // A password and a database without a user send nothing. The server's list runs across
  // connections, so it still holds just the one login from before.
  ASSERT_TRUE(connectClient(tcp(server.port()), "", "pw", "users"));
  EXPECT_EQ(server.queries().size(), 1u);

  refuse = true;
  auto refused = connectClient(tcp(server.port()), "ann", "bad", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::AuthenticationFailed);
}

TEST(ClientConnectionTest, QueriesAnswerJsonAndAggregatesAlone) {
  struct Case {
    const char* query;
    std::string reply;
    std::string answer;
  };
  const std::string one = resultFrame(GremlinValue::ofLong(42)) + endFrame();
  // Whether the brackets go depends on the query and the reply together. A closing count() or
  // fold() with one value is answered bare, even behind as(), so the empty list is "[]" and not
  // "[[]]". count(local) and text that does not parse keep the array, and a count() without a
  // value gives an empty one. An error frame is still a successful answer: one "ERROR:" string
  // with its text escaped for JSON, or RemoteError when the frame is empty.
  const Case cases[] = {
      {"g.V().count()", one, "42"},
      {"g.V().count().as('n')", one, "42"},
      {"g.V().fold()", resultFrame(GremlinValue::ofList({})) + endFrame(), "[]"},
      {"g.V().count(local)", one, "[42]"},
      {"g.V().values('n')", one, "[42]"},
      {"g.V().count()", endFrame(), "[]"},
      {"g.V().values('n')",
       resultFrame(GremlinValue::ofString("a")) + resultFrame(GremlinValue::ofString("b")) +
           endFrame(),
       R"(["a","b"])"},
      {"g.V(", one, "[42]"},
      {"g.V()", teskFrame(9, binary(GremlinValue::ofString("bad \"q\" \\ \n\x01"))) + endFrame(),
       R"(["ERROR:bad \"q\" \\ \n\u0001"])"},
      {"g.V()", teskFrame(9, "") + endFrame(), R"(["ERROR:RemoteError"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A new server for each case, so the first recorded query is the one this case sent.
    FakeTeskServer server([&](const QueryFrame&) { return c.reply; });
    auto connection = connectTo(server.port());
    ASSERT_TRUE(connection);
    auto answer = clientQuery(*connection, "db", c.query);
    ASSERT_TRUE(answer) << errorName(answer.error());
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(server.queries()[0].db, "db");
  }
}

TEST(ClientConnectionTest, APausedPageIsContinued) {
  std::atomic<int> asked{0};
  FakeTeskServer server([&](const QueryFrame&) -> std::string {
    // The first request gets value 1 and a pausing frame in place of the end frame; the next one
    // gets value 2 and the end. A client that stopped at the pause would answer "[1]", so "[1,2]"
    // shows both that it asked again and that the pages were joined in order.
    if (asked++ == 0) return resultFrame(GremlinValue::ofInt(1)) + teskFrame(7, "vb12345678");
    return resultFrame(GremlinValue::ofInt(2)) + endFrame();
  });
  auto connection = connectTo(server.port());
  EXPECT_EQ(*clientQuery(*connection, "", "g.V().id()"), "[1,2]");
}

TEST(ClientConnectionTest, AdminAnswersItsLastStringReply) {
  struct Case {
    std::string reply;
    // Without a value here the call must fail with the error below; with one, the error is not
    // looked at.
    std::optional<std::string> answer;
    Error error = Error::Unexpected;
  };
  // With two strings the later one wins, so progress reports before the final status are dropped.
  // A reply with values but no string is NoReply. A server error fails the call here, whereas
  // clientQuery hands the error's text back as an answer.
  const Case cases[] = {
      {resultFrame(GremlinValue::ofString("{\"progress\":true}")) +
           resultFrame(GremlinValue::ofString("{\"status\":\"ok\"}")) + endFrame(),
       "{\"status\":\"ok\"}"},
      {resultFrame(GremlinValue::ofLong(3)) + teskFrame(5, "") + endFrame(), std::nullopt,
       Error::NoReply},
      {teskFrame(9, binary(GremlinValue::ofString("Unauthorized"))) + endFrame(), std::nullopt,
       Error::RemoteError},
      {teskFrame(2, "") + endFrame(), std::nullopt, Error::UnknownMessageType},
  };
  for (const Case& c : cases) {
    FakeTeskServer server([&](const QueryFrame& frame) {
      // Admin requests carry 8 in this byte. Anything else gets a plain 7, which the follow-up
      // query below expects, so an admin reply left unread could not pass for it.
      return frame.header[5] == 8 ? c.reply : resultFrame(GremlinValue::ofInt(7)) + endFrame();
    });
    auto connection = connectTo(server.port());
    auto answer = clientAdmin(*connection, "{\"list_databases\":{}}");
    if (c.answer) {
      ASSERT_TRUE(answer) << errorName(answer.error());
      EXPECT_EQ(*answer, *c.answer);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
    // Nothing is claimed about using the connection again after a frame of unknown type.
    if (c.error == Error::UnknownMessageType) continue;
    // The whole reply was read: the connection carries the next request.
    EXPECT_EQ(*clientQuery(*connection, "", "g.V().count()"), "7");
  }
}

TEST(ClientConnectionTest, WebSocketPingsMidReplyAreAnswered) {
  // Both strings are declared before the peer, so they outlive the handler that writes to them
  // from the peer's thread.
  std::string head;
  std::string pong;
  FakePeer peer(FakePeer::Transport::kTcp, [&](PeerSocket& socket) {
    auto request = socket.readHttpHead();
    if (!request) return;
    head = *request;
    // The accept value has to be computed from the key this client just sent; a fixed one would
    // fail the WebSocket handshake.
    socket.write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
        "Upgrade\r\nSec-WebSocket-Accept: " +
        webSocketAccept(headerValue(*request, "Sec-WebSocket-Key")) + "\r\n\r\n");
    auto query = readClientWsFrame(socket);
    if (!query) return;
    // The reply's frames cross message borders, with a ping between them.
    const std::string reply = resultFrame(GremlinValue::ofInt(5)) + endFrame();
    // The cut at byte 20 ignores the frames inside the reply, so the client has to join the
    // payloads of both binary messages (opcode 2) before it can parse them. The ping (opcode 9)
    // must not end up in that data.
    socket.write(serverWsFrame(2, reply.substr(0, 20)) + serverWsFrame(9, "hi") +
                 serverWsFrame(2, reply.substr(20)));
    // The client's next frame has to be the pong: opcode 10 with the ping's own payload, recorded
    // as "10:hi".
    auto answer = readClientWsFrame(socket);
    if (answer) pong = std::to_string(answer->opcode) + ":" + answer->payload;
    // Holds the socket open until the client closes it, so the client never sees an early end
    // while it is still reading.
    socket.readToEnd();
  });
  const std::string authority = "localhost:" + std::to_string(peer.port());
  auto connection = connectClient("ws://" + authority, "", "", "");
  ASSERT_TRUE(connection) << errorName(connection.error());
  EXPECT_EQ(*clientQuery(**connection, "", "g.V().count()"), "5");
  // This resets the unique_ptr inside the result and so closes the client. That lets readToEnd()
  // return and the handler finish, which the wait below depends on.
  connection->reset();
  // What the peer saw is read once its handler has returned.
  ASSERT_TRUE(korvane::testing::eventually([&] { return peer.connectionsServed() >= 1; }));
  EXPECT_TRUE(head.starts_with("GET / HTTP/1.1\r\nHost: " + authority + "\r\n")) << head;
  EXPECT_EQ(pong, "10:hi");
}

class WssTest : public ::testing::Test {
 protected:
  // A graph server on 127.0.0.1 whose TCP port speaks TLS with `certificate`, and
  // the system trust store replaced by the test CA.
  void serve(const std::string& certificate) {
    // OpenSSL takes its default trusted certificates from SSL_CERT_FILE, so the variable must be
    // set before a client connects. Setting it before the server thread starts also avoids
    // changing the environment while another thread may read it.
    const auto& pki = korvane::testing::TestPki::shared();
    ::setenv("SSL_CERT_FILE", pki.cert("ca").c_str(), 1);
    auto registry = storage::Registry::init(dir_.str(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(registry);
    registry_ = std::move(*registry);
    config_.registry = registry_.get();
    config_.defaultDatabase = "default";
    // Port 0 lets the system choose a free port; the real number arrives through onListening.
    config_.port = 0;
    config_.stopOnSignals = false;
    config_.tls =
        *server::net::loadServerTls(pki.cert(certificate), pki.key(certificate), std::nullopt);
    config_.handlers.webSocket = server::ws::serveWebSocketConnection;
    std::promise<std::uint16_t> listening;
    // The callback refers to a local promise, so it is good for one call, made while get() below
    // is still waiting.
    config_.onListening = [&](std::uint16_t port) { listening.set_value(port); };
    thread_ = std::thread([this] { (void)server::net::runGraphServer(config_); });
    port_ = listening.get_future().get();
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    // The thread is not joinable when serve() gave up before starting it. Otherwise the stop must
    // come before the join, which would wait forever on a running server.
    if (thread_.joinable()) {
      server::net::stopGraphServer(*config_.flags);
      thread_.join();
    }
  }

  // Members are destroyed in reverse order, so the registry is gone before the folder it works in.
  korvane::testing::TempDir dir_;
  std::unique_ptr<storage::Registry> registry_;
  server::net::GraphServerConfig config_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

TEST_F(WssTest, ATrustedCertificateNamingTheHostCarriesQueries) {
  serve("server");
  auto connection = connectClient("wss://localhost:" + std::to_string(port_), "", "", "");
  ASSERT_TRUE(connection) << errorName(connection.error());
  EXPECT_EQ(*clientQuery(**connection, "default", "g.inject(1,2)"), "[1,2]");
}

// Only the start of the error's name is checked, so any of the certificate errors is accepted.
TEST_F(WssTest, AnUntrustedCertificateIsRefused) {
  serve("untrusted");
  auto connection = connectClient("wss://localhost:" + std::to_string(port_), "", "", "");
  ASSERT_FALSE(connection);
  EXPECT_TRUE(errorName(connection.error()).starts_with("Certificate"))
      << errorName(connection.error());
}

// The client dials the IP address instead of "localhost". The exact error matters: it shows that
// the name was rejected, not the chain of trust.
TEST_F(WssTest, ACertificateForAnotherHostIsRefused) {
  serve("dns-only");
  auto connection = connectClient("wss://127.0.0.1:" + std::to_string(port_), "", "", "");
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), Error::CertificateHostMismatch);
}

}  // namespace
}  // namespace korvane::access
