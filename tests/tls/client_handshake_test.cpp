// The client side against `openssl s_server`: versions and suites, the checks of the
// server's certificate, client certificates, closing, and key updates.

#include <gtest/gtest.h>

#include "tests/tls/tls_peers.h"

namespace korvane::tls {
namespace {

using namespace testing;

struct Connected {
  Fd fd;
  std::unique_ptr<TlsConnection> connection;
};

// Connects to the s_server once it listens; fails the test on a failed handshake.
Connected connect(OpensslProcess& server, const TlsClientContext& context,
                  std::string_view host = "localhost") {
  std::uint16_t port = server.waitAcceptPort();
  EXPECT_NE(port, 0) << server.output();
  Connected connected{connectLoopback(port), nullptr};
  auto connection = tlsConnect(connected.fd.get(), context, host);
  EXPECT_TRUE(connection) << errorName(connection.error()) << "\n" << server.output();
  if (connection) connected.connection = std::move(*connection);
  return connected;
}

// The name a handshake with the s_server fails with.
std::string handshakeFailure(OpensslProcess& server, const TlsClientContext& context,
                             std::string_view host = "localhost") {
  std::uint16_t port = server.waitAcceptPort();
  if (port == 0) return "no server: " + server.output();
  Fd fd = connectLoopback(port);
  auto connection = tlsConnect(fd.get(), context, host);
  if (connection) return "connected";
  return std::string(errorName(connection.error()));
}

TEST(ClientHandshakeTest, Tls13WithBothCertificatesCarriesData) {
  auto server =
      startServer("server", {"-tls1_3", "-rev", "-Verify", "1", "-CAfile", pki().cert("ca")});
  Connected c = connect(*server, *clientContext("ca", "client"));
  ASSERT_TRUE(c.connection);
  EXPECT_EQ(c.connection->version(), "TLSv1.3");
  // The client's order of TLS 1.3 suites wins with OpenSSL's server.
  EXPECT_EQ(c.connection->cipher(), "TLS_CHACHA20_POLY1305_SHA256");
  EXPECT_TRUE(c.connection->peerCertified());
  ASSERT_TRUE(c.connection->writeAll("hello tls\n"));
  EXPECT_EQ(readLine(*c.connection), "slt olleh\n");
}

TEST(ClientHandshakeTest, Tls12WithEverySuiteOffered) {
  const std::pair<const char*, const char*> suites[] = {
      {"ECDHE-ECDSA-CHACHA20-POLY1305", "server"},   {"ECDHE-ECDSA-AES128-GCM-SHA256", "server"},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", "server"},   {"ECDHE-RSA-CHACHA20-POLY1305", "server-rsa"},
      {"ECDHE-RSA-AES128-GCM-SHA256", "server-rsa"}, {"ECDHE-RSA-AES256-GCM-SHA384", "server-rsa"},
      {"ECDHE-ECDSA-AES128-SHA256", "server"},       {"ECDHE-ECDSA-AES256-SHA384", "server"},
      {"ECDHE-RSA-AES128-SHA256", "server-rsa"},     {"ECDHE-RSA-AES256-SHA384", "server-rsa"},
  };
  auto context = clientContext("ca");
  for (const auto& [suite, cert] : suites) {
    auto server = startServer(cert, {"-tls1_2", "-cipher", suite, "-rev"});
    Connected c = connect(*server, *context);
    ASSERT_TRUE(c.connection) << suite;
    EXPECT_EQ(c.connection->version(), "TLSv1.2");
    EXPECT_EQ(c.connection->cipher(), suite);
    ASSERT_TRUE(c.connection->writeAll("abc\n"));
    EXPECT_EQ(readLine(*c.connection), "cba\n") << suite;
  }
}

TEST(ClientHandshakeTest, SuitesLeftOutAreNotOffered) {
  auto context = clientContext("ca");
  for (const char* suite : {"AES128-SHA", "AES128-SHA256", "ECDHE-RSA-AES128-SHA"}) {
    auto server = startServer("server-rsa", {"-tls1_2", "-cipher", suite});
    EXPECT_EQ(handshakeFailure(*server, *context), "TlsAlertHandshakeFailure") << suite;
  }
}

TEST(ClientHandshakeTest, ServerCertificateChecks) {
  struct Case {
    const char* cert;
    std::string_view host;
    const char* expected;
  };
  const Case cases[] = {
      {"expired-server", "localhost", "CertificateExpired"},
      {"untrusted", "localhost", "CertificateIssuerNotFound"},
      {"dns-only", "localhost", "CertificateHostMismatch"},
      {"dns-only", "db.example", "connected"},
      {"dns-only", "DB.Example", "connected"},
      // An address matches only an address entry, never a name.
      {"dns-only", "127.0.0.1", "CertificateHostMismatch"},
      // A certificate with names in its alternative names is not read for its CN.
      {"ip-only", "localhost", "CertificateHostMismatch"},
      {"ip-only", "127.0.0.1", "connected"},
      {"server", "::1", "connected"},
      {"server", "127.0.0.2", "CertificateHostMismatch"},
      // No host: the chain is checked, no name.
      {"dns-only", "", "connected"},
      {"untrusted", "", "CertificateIssuerNotFound"},
  };
  auto context = clientContext("ca");
  for (const Case& c : cases) {
    auto server = startServer(c.cert, {"-tls1_3"});
    EXPECT_EQ(handshakeFailure(*server, *context, c.host), c.expected)
        << c.cert << " as " << c.host;
  }
  // A CA bundle of another CA trusts none of ours.
  auto server = startServer("server", {});
  EXPECT_EQ(handshakeFailure(*server, *clientContext("other-ca")), "CertificateIssuerNotFound");
}

TEST(ClientHandshakeTest, NoCommonGroupIsTheServersHandshakeFailure) {
  auto server = startServer("server", {"-groups", "P-521"});
  EXPECT_EQ(handshakeFailure(*server, *clientContext("ca")), "TlsAlertHandshakeFailure");
}

TEST(ClientHandshakeTest, ServerThatRequiresACertificate) {
  const std::vector<std::string> require = {"-tls1_3", "-Verify",       "1", "-verify_return_error",
                                            "-CAfile", pki().cert("ca")};
  // Without one (or with one whose validity is over, which the loader leaves out),
  // the handshake ends on the client's side and the server's refusal arrives with
  // the first read.
  for (const char* cert : {"", "expired-client"}) {
    auto server = startServer("server", require);
    Connected c = connect(*server, *clientContext("ca", cert));
    ASSERT_TRUE(c.connection) << cert;
    (void)c.connection->writeAll("x\n");
    auto read = readLine(*c.connection);
    EXPECT_FALSE(read) << cert;
    char byte;
    EXPECT_EQ(c.connection->read({&byte, 1}).error(), Error::TlsAlertCertificateRequired) << cert;
  }
  auto other = startServer("server", {"-tls1_3", "-Verify", "1", "-verify_return_error", "-CAfile",
                                      pki().cert("other-ca")});
  Connected c = connect(*other, *clientContext("ca", "client"));
  ASSERT_TRUE(c.connection);
  char byte;
  EXPECT_EQ(c.connection->read({&byte, 1}).error(), Error::TlsAlertUnknownCa);
}

TEST(ClientHandshakeTest, CloseNotifyBothWaysAndAnAbruptEnd) {
  {
    auto server = startServer("server", {"-tls1_3", "-rev"});
    Connected c = connect(*server, *clientContext("ca"));
    ASSERT_TRUE(c.connection);
    ASSERT_TRUE(c.connection->writeAll("CLOSE\n"));  // the server sends close_notify
    char buffer[16];
    EXPECT_EQ(c.connection->read(buffer), 0u);
    EXPECT_TRUE(c.connection->peerClosed());
    EXPECT_EQ(c.connection->read(buffer), 0u);
    c.connection->close();  // nothing more to send
  }
  {
    auto server = startServer("server", {"-tls1_3"});
    Connected c = connect(*server, *clientContext("ca"));
    ASSERT_TRUE(c.connection);
    c.connection->close();
    EXPECT_TRUE(server->waitForOutput("DONE"));
  }
  {
    auto server = startServer("server", {"-tls1_3"});
    Connected c = connect(*server, *clientContext("ca"));
    ASSERT_TRUE(c.connection);
    ASSERT_TRUE(server->waitForOutput("CIPHER is"));
    server->kill();
    char buffer[16];
    EXPECT_EQ(c.connection->read(buffer), 0u);
    EXPECT_FALSE(c.connection->peerClosed());
    c.connection->close();  // still sends close_notify; the peer is gone, no harm
  }
}

TEST(ClientHandshakeTest, KeyUpdateRequestedByTheServerIsAnswered) {
  auto server = startServer("server", {"-tls1_3", "-msg"});
  Connected c = connect(*server, *clientContext("ca"));
  ASSERT_TRUE(c.connection);
  ASSERT_TRUE(server->waitForOutput("CIPHER is"));
  server->write("K\n");
  ASSERT_TRUE(server->waitForOutput(">>> TLS 1.3, Handshake [length 0005], KeyUpdate"));
  server->write("after update\n");
  EXPECT_EQ(readLine(*c.connection), "after update\n");
  ASSERT_TRUE(c.connection->writeAll("answer\n"));
  ASSERT_TRUE(server->waitForOutput("answer"));
  std::string output = server->output();
  std::size_t requested = output.find(">>> TLS 1.3, Handshake [length 0005], KeyUpdate");
  std::size_t answered = output.find("<<< TLS 1.3, Handshake [length 0005], KeyUpdate");
  ASSERT_NE(requested, std::string::npos);
  ASSERT_NE(answered, std::string::npos);
  EXPECT_LT(requested, answered);
  EXPECT_LT(answered, output.find("answer"));
}

}  // namespace
}  // namespace korvane::tls
