// The HTTP transport with --public: mutual TLS on every connection.

#include <chrono>
#include <vector>

#include "http_fixture.h"
#include "support/log_capture.h"
#include "support/openssl_tool.h"
#include "tls/tls_connection.h"

namespace korvane::mcp::testing {
namespace {

using korvane::testing::LogCapture;
using korvane::testing::TestPki;

tls::CertKeyPair pairOf(const std::string& name) {
  auto chain = tls::readCertificateFile(TestPki::shared().cert(name), 0);
  auto key = tls::readPrivateKeyFile(TestPki::shared().key(name));
  return tls::CertKeyPair{std::move(*chain), std::move(key->key)};
}

tls::CertificateBundle bundleOf(const std::string& name) {
  return std::move(*tls::readCertificateFile(TestPki::shared().cert(name), 0));
}

class PublicModeTest : public HttpTransportTest {
 protected:
  void SetUp() override {
    if (korvane::testing::opensslProgram().empty()) GTEST_SKIP() << "no openssl program";
    HttpTransportTest::SetUp();
    auto context = tls::TlsServerContext::create(pairOf("server"), &ca_);
    ASSERT_TRUE(context);
    startTransport([&](http::HttpTransportOptions& options) {
      options.isPublic = true;
      options.tls = std::move(*context);
      adjust(options);
    });
  }

  // What a fixture of its own changes in the options before the start.
  virtual void adjust(http::HttpTransportOptions&) {}

  // One POST over TLS as the holder of `cert` (none: no certificate); the answer, or
  // the error name of the exchange.
  std::string postOverTls(const std::string& cert, std::string_view body) {
    tls::CertKeyPair pair;
    if (!cert.empty()) pair = pairOf(cert);
    auto context = tls::TlsClientContext::create(ca_, cert.empty() ? nullptr : &pair);
    int fd = korvane::testing::connectLoopback(port_);
    auto session = tls::tlsConnect(fd, **context, "127.0.0.1");
    std::string answer;
    if (!session) {
      answer = std::string(errorName(session.error()));
    } else {
      const std::string request =
          "POST / HTTP/1.1\r\nHost: central\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + std::string(body);
      // A server that refused the certificate may have closed before the request went
      // out; its alert is still there to read.
      (void)(*session)->writeAll(request);
      {
        char buffer[4096];
        for (;;) {
          auto got = (*session)->read(buffer);
          if (!got) {
            answer += std::string(errorName(got.error()));
            break;
          }
          if (*got == 0) break;
          answer.append(buffer, *got);
        }
      }
    }
    ::close(fd);
    return answer;
  }

  tls::CertificateBundle ca_ = bundleOf("ca");
};

TEST_F(PublicModeTest, ACertifiedPeerReachesTheFederationTools) {
  const std::string search =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"federation_search","arguments":{"query":"x"}}})";
  const std::string answer = postOverTls("client", search);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(
      answer.find(R"("id":1,"result":{"content":[{"type":"text","text":"{\"results\":[]}"}])"),
      std::string::npos)
      << answer;
  const std::string forget =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"memory_forget","arguments":{"name":"x"}}})";
  EXPECT_EQ(
      postOverTls("client", forget),
      okResponse(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: )"
                 R"(no tool is named 'memory_forget'"}})"));
}

TEST_F(PublicModeTest, PeersWithoutACertificateOfTheCaAreTurnedAway) {
  LogCapture log(log::Style::kPlain, log::Level::kInfo);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  EXPECT_EQ(postOverTls("", ping), "TlsAlertCertificateRequired");
  EXPECT_TRUE(log.waitFor("warning(mcp): TLS handshake failed: error.TlsCertificateRequired"));
  EXPECT_TRUE(postOverTls("untrusted", ping).starts_with("TlsAlert"));
  EXPECT_TRUE(log.waitFor("warning(mcp): TLS handshake failed: error.CertificateIssuerNotFound"));
  // The transport goes on serving.
  EXPECT_TRUE(postOverTls("client", ping).starts_with("HTTP/1.1 200 OK\r\n"));
}

// No deadline frees a slot while these tests run: a connection that never starts its
// handshake is dropped only to make room.
class PublicModeWithoutDeadlinesTest : public PublicModeTest {
 protected:
  void adjust(http::HttpTransportOptions& options) override {
    options.limits.headTimeout = std::chrono::hours(1);
    options.limits.handshakeTimeout = std::chrono::hours(1);
    options.limits.requestTimeout = std::chrono::hours(1);
  }
};

TEST_F(PublicModeWithoutDeadlinesTest, SilentConnectionsGiveWayToCertifiedPeers) {
  std::vector<int> silent;
  for (std::size_t i = 0; i < options_.limits.maxConnections + 16; ++i) {
    silent.push_back(korvane::testing::connectLoopback(port_));
    ASSERT_GE(silent.back(), 0);
  }
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  EXPECT_TRUE(postOverTls("client", ping).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(korvane::testing::readToEnd(silent.front()), "");
  for (int fd : silent) ::close(fd);
}

}  // namespace
}  // namespace korvane::mcp::testing
