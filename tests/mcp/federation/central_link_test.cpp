// How a --central run decides between mutual TLS and plain TCP, and its start-up
// test of the link.

#include "mcp/federation/central_link.h"

#include <gtest/gtest.h>

#include "fake_central.h"
#include "mcp/federation/federation_client.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/openssl_tool.h"

namespace korvane::mcp::testing {
namespace {

using korvane::testing::LogCapture;
using korvane::testing::TestPki;
using Reply = FakeCentral::Reply;

// Compared word for word with the log, so rewording the message means changing it here too.
constexpr std::string_view kPlaintextWarning =
    "warning(mcp): --central tcp:// connecting without mTLS (no client cert available) -- this "
    "connection is plaintext and unauthenticated";

// A link that starts unexpectedly yields Error::Unexpected, which makes a comparison with any
// specific refusal fail instead of reading an error that is not there.
Error errorOf(const Result<std::unique_ptr<CentralEndpoint>>& result) {
  return result ? Error::Unexpected : result.error();
}

// Used for both ends of the connection: the client's identity in materialOf and the certificate
// the fake server presents. The name must be one that TestPki provides.
tls::CertKeyPair certificatePair(const std::string& name) {
  auto chain = tls::readCertificateFile(TestPki::shared().cert(name), 0);
  auto key = tls::readPrivateKeyFile(TestPki::shared().key(name));
  return tls::CertKeyPair{std::move(*chain), std::move(key->key)};
}

// The trusted CA and the client's own certificate are chosen separately, so a test can trust the
// right server and still present an identity the server rejects, as with "ca" and "untrusted".
federation::ClientTlsMaterial materialOf(const std::string& ca, const std::string& own) {
  federation::ClientTlsMaterial material;
  material.ca = std::move(*tls::readCertificateFile(TestPki::shared().cert(ca), 0));
  material.identity = certificatePair(own);
  return material;
}

TEST(CentralLinkTest, PlainTcpOnlyOnThisMachine) {
  LogCapture log(log::Style::kPlain, log::Level::kInfo);
  FakeCentral central([](const std::string&) {
    return Reply{FakeCentral::response(R"({"jsonrpc":"2.0","id":0,"result":{}})")};
  });
  federation::ClientTlsMaterial none;
  // A missing CA file is the one state in these tests that permits plain TCP; the damaged bundle
  // further down is refused at the same address.
  none.caError = Error::FileNotFound;
  auto endpoint = federation::startCentralLink(central.address(), none, "/certs");
  ASSERT_TRUE(endpoint);
  EXPECT_FALSE((*endpoint)->tls);
  EXPECT_EQ((*endpoint)->nextRequestId.load(), 1u);
  EXPECT_TRUE(log.contains(kPlaintextWarning));
  EXPECT_TRUE(log.contains("info(mcp): Central KB connected: " + central.address()));
  // The test is a ping over the link, which takes no request id.
  ASSERT_EQ(central.requests().size(), 1u);
  // Searched for rather than compared whole, because the recorded request also contains the HTTP
  // head, whose Host line changes with the port.
  EXPECT_NE(central.requests()[0].find(R"({"jsonrpc":"2.0","id":0,"method":"ping"})"),
            std::string::npos);

  // Beyond this machine a plaintext, unauthenticated link is refused before any
  // connection is tried.
  log.clear();
  EXPECT_EQ(errorOf(federation::startCentralLink("tcp://192.0.2.1:7443", none, "/certs")),
            Error::CentralRequiresMtls);
  // The log was cleared just before, so the missing message shows that the refusal came ahead of
  // the connection test.
  EXPECT_FALSE(log.contains("Central KB connection test failed"));

  // A damaged trust store is not taken for a missing one.
  federation::ClientTlsMaterial damaged;
  damaged.caError = Error::MissingEndCertificateMarker;
  // This is the loopback address that worked above, so only the different caError can explain the
  // refusal.
  EXPECT_EQ(errorOf(federation::startCentralLink(central.address(), damaged, "/certs")),
            Error::CaBundleUnreadable);
  EXPECT_TRUE(
      log.contains("error(mcp): --central: the CA bundle /certs/ostrel-ca.crt cannot be "
                   "used: error.MissingEndCertificateMarker"));
}

TEST(CentralLinkTest, TheTestConnectionMustSucceed) {
  LogCapture log(log::Style::kPlain, log::Level::kInfo);
  federation::ClientTlsMaterial none;
  // Nothing is listening on a port reported as free, so the connection is refused at once and the
  // test need not wait for a timeout.
  const std::string address =
      "tcp://127.0.0.1:" + std::to_string(korvane::testing::freeLoopbackPort());
  EXPECT_EQ(errorOf(federation::startCentralLink(address, none, "")), Error::ConnectionRefused);
  EXPECT_TRUE(
      log.contains("error(mcp): Central KB connection test failed: error.ConnectionRefused"));
  EXPECT_EQ(errorOf(federation::startCentralLink("unix:/tmp/central.sock", none, "")),
            Error::UnsupportedPlatform);
}

class CentralTlsLinkTest : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so TestPki is not asked for certificates
  // on a machine without the openssl program.
  void SetUp() override {
    if (korvane::testing::opensslProgram().empty()) GTEST_SKIP() << "no openssl program";
  }

  // A central server presenting `cert`, requiring client certificates of "ca".
  std::unique_ptr<FakeCentral> central(const std::string& cert) {
    auto bundle = tls::readCertificateFile(TestPki::shared().cert("ca"), 0);
    auto context = tls::TlsServerContext::create(certificatePair(cert), &*bundle);
    return std::make_unique<FakeCentral>(
        [](const std::string&) {
          // The start-up ping receives this tool result too, and the link is expected to start on
          // it.
          return Reply{FakeCentral::toolResult(R"({"results":["over tls"]})")};
        },
        std::move(*context));
  }
};

TEST_F(CentralTlsLinkTest, MutualTlsNamedByTheAddress) {
  auto server = central("server");  // names 127.0.0.1
  auto endpoint =
      federation::startCentralLink(server->address(), materialOf("ca", "client"), "/certs");
  ASSERT_TRUE(endpoint) << errorName(endpoint.error());
  EXPECT_TRUE((*endpoint)->tls);
  // The fake serves one request per connection, so this search makes a second TLS handshake and
  // shows that the endpoint kept usable material after the start-up test.
  EXPECT_EQ(searchResults(**endpoint, "x"), R"(["over tls"])");
}

TEST_F(CentralTlsLinkTest, TheCentralServerMustProveItsName) {
  LogCapture log(log::Style::kPlain, log::Level::kInfo);
  // A certificate of the right CA for another host, and one of another CA.
  auto elsewhere = central("dns-only");
  // The CA is the trusted one here, so the name in the certificate is the only thing left to
  // object to.
  EXPECT_EQ(
      errorOf(federation::startCentralLink(elsewhere->address(), materialOf("ca", "client"), "")),
      Error::CertificateHostMismatch);
  EXPECT_TRUE(
      log.contains("error(mcp): Central KB connection test failed: error.CertificateHostMismatch"));
  // The client's material is unchanged; only the server's issuer differs, and the error has to say
  // so rather than report a wrong name.
  auto stranger = central("untrusted");
  EXPECT_EQ(
      errorOf(federation::startCentralLink(stranger->address(), materialOf("ca", "client"), "")),
      Error::CertificateIssuerNotFound);
}

TEST_F(CentralTlsLinkTest, AnEmptyCaBundleFailsClosed) {
  federation::ClientTlsMaterial material = materialOf("ca", "client");
  // A bundle that is present but empty is a different state from an absent one. It must not lead
  // to the plain TCP fallback that a missing file allows on loopback.
  material.ca = tls::CertificateBundle();
  // No server is started for this address. The expected error is about the bundle and not the
  // connection, so the bundle is judged first.
  EXPECT_EQ(errorOf(federation::startCentralLink("tcp://127.0.0.1:1", material, "/certs")),
            Error::CaBundleEmpty);
}

TEST_F(CentralTlsLinkTest, TheCentralServerRefusesAStranger) {
  auto server = central("server");
  auto endpoint =
      federation::startCentralLink(server->address(), materialOf("ca", "untrusted"), "");
  // Only the failure is checked, not which error it is, since what the client sees depends on how
  // the server's refusal reaches it.
  ASSERT_FALSE(endpoint);
  // The client hears the refusal from the server's alert, maybe before the server has
  // counted its failed handshake.
  EXPECT_TRUE(korvane::testing::eventually([&] { return server->failedHandshakes() != 0; }));
  // Exactly one failed handshake also means that the client did not try again after being refused.
  EXPECT_EQ(server->failedHandshakes(), 1);
}

}  // namespace
}  // namespace korvane::mcp::testing
