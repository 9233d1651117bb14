// The server side against `openssl s_client`: TLS 1.3 only, client certificates
// required when a CA is given, the alerts clients see, closing, and key updates.

#include <gtest/gtest.h>

#include "tests/tls/tls_peers.h"

namespace korvane::tls {
namespace {

using namespace testing;

TEST(ServerHandshakeTest, MutualTls13CarriesDataAndEndsWithCloseNotify) {
  EchoServer server(serverContext("server", "ca"));
  auto client = startClient(server.port(), {"-cert", pki().cert("client"), "-key",
                                            pki().key("client"), "-verify_hostname", "localhost"});
  client->write("ping\n");
  ASSERT_TRUE(client->waitForOutput("ping"));
  EXPECT_TRUE(client->waitForOutput("Verify return code: 0 (ok)"));
  EXPECT_NE(client->output().find("TLSv1.3"), std::string::npos);
  client->closeInput();  // s_client sends close_notify at the end of its input
  ServedConnection served = server.result();
  EXPECT_FALSE(served.handshakeError);
  EXPECT_TRUE(served.peerCertified);
  EXPECT_EQ(served.version, "TLSv1.3");
  EXPECT_EQ(served.received, "ping\n");
  EXPECT_TRUE(served.peerClosed);
  EXPECT_FALSE(served.readError);
}

TEST(ServerHandshakeTest, WithoutAClientCaNoCertificateIsAskedFor) {
  EchoServer server(serverContext("server-rsa"));
  auto client = startClient(server.port(), {});
  client->write("x\n");
  ASSERT_TRUE(client->waitForOutput("Verify return code: 0 (ok)"));
  EXPECT_EQ(client->output().find("Acceptable client certificate CA names"), std::string::npos);
  client->closeInput();
  ServedConnection served = server.result();
  EXPECT_FALSE(served.handshakeError);
  EXPECT_FALSE(served.peerCertified);
  EXPECT_EQ(served.received, "x\n");
}

TEST(ServerHandshakeTest, RefusedClients) {
  struct Case {
    std::vector<std::string> args;
    Error serverError;
    const char* clientSees;
  };
  const Case cases[] = {
      {{}, Error::TlsCertificateRequired, "alert certificate required"},
      // Certificate failures reach the client as internal_error; the server's log
      // keeps the real name.
      {{"-cert", pki().cert("expired-client"), "-key", pki().key("expired-client")},
       Error::CertificateExpired,
       "alert internal error"},
      {{"-cert", pki().cert("untrusted"), "-key", pki().key("untrusted")},
       Error::CertificateIssuerNotFound,
       "alert internal error"},
      {{"-tls1_2", "-cert", pki().cert("client"), "-key", pki().key("client")},
       Error::TlsProtocolVersion,
       "alert protocol version"},
      {{"-groups", "P-521"}, Error::TlsIllegalParameter, "handshake failure"},
  };
  for (const Case& c : cases) {
    EchoServer server(serverContext("server", "ca"));
    auto client = startClient(server.port(), c.args);
    client->write("x\n");
    ServedConnection served = server.result();
    ASSERT_TRUE(served.handshakeError) << c.clientSees;
    EXPECT_EQ(errorName(*served.handshakeError), errorName(c.serverError)) << c.clientSees;
    EXPECT_TRUE(client->waitForOutput(c.clientSees)) << c.clientSees;
    client->closeInput();
  }
}

TEST(ServerHandshakeTest, KeyUpdateRequestedByTheClientIsAnswered) {
  EchoServer server(serverContext("server"));
  auto client = startClient(server.port(), {"-msg"});
  ASSERT_TRUE(client->waitForOutput("Verify return code: 0 (ok)"));
  client->write("K\n");
  ASSERT_TRUE(client->waitForOutput(">>> TLS 1.3, Handshake [length 0005], KeyUpdate"));
  client->write("after update\n");
  ASSERT_TRUE(client->waitForOutput("<<< TLS 1.3, Handshake [length 0005], KeyUpdate"));
  std::string output = client->output();
  std::size_t answered = output.find("<<< TLS 1.3, Handshake [length 0005], KeyUpdate");
  EXPECT_TRUE(client->waitForOutput("after update\n"));
  EXPECT_LT(answered, client->output().rfind("after update"));
  client->closeInput();
  EXPECT_EQ(server.result().received, "after update\n");
}

TEST(ServerHandshakeTest, AClientThatVanishesEndsTheStreamWithoutCloseNotify) {
  EchoServer server(serverContext("server"));
  auto client = startClient(server.port(), {});
  // A line s_client prints of its own (a session ticket's dump ends in any byte) can
  // never be taken for the echo.
  client->write("vanishing client\n");
  ASSERT_TRUE(client->waitForOutput("vanishing client\n"));
  client->kill();
  ServedConnection served = server.result();
  EXPECT_EQ(served.received, "vanishing client\n");
  EXPECT_FALSE(served.peerClosed);
  EXPECT_FALSE(served.readError) << errorName(*served.readError);
}

}  // namespace
}  // namespace korvane::tls
