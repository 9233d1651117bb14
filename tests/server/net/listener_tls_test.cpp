// TLS on the listener's TCP port: the handshake comes before protocol sniffing, the
// local socket stays plain, failed handshakes are logged and harm no other
// connection; and loading the server's TLS material.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <thread>

#include "server/net/listener.h"
#include "server/net/tls_stream.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/openssl_tool.h"
#include "support/temp_dir.h"
#include "tls/certificate_bundle.h"
#include "tls/private_key.h"

namespace korvane::server::net {
namespace {

using namespace std::chrono_literals;
using korvane::testing::TestPki;

const TestPki& pki() { return TestPki::shared(); }

int connectPlainTcp(std::uint16_t port) {
  int fd = korvane::testing::connectLoopback(port);
  if (fd < 0) return -1;
  korvane::testing::guardReceives(fd);
  return fd;
}

using korvane::testing::readToEnd;

// A client context trusting the test CA, with the client certificate `cert` ("" for
// none). `keepExpired` keeps certificates whose validity is over.
std::shared_ptr<tls::TlsClientContext> clientContext(const std::string& cert,
                                                     bool keepExpired = false) {
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  auto ca = tls::readCertificateFile(pki().cert("ca"), now);
  if (cert.empty()) return *tls::TlsClientContext::create(*ca, nullptr);
  tls::CertKeyPair pair;
  pair.chain = *tls::readCertificateFile(pki().cert(cert), keepExpired ? 0 : now);
  pair.key = std::move(tls::readPrivateKeyFile(pki().key(cert))->key);
  return *tls::TlsClientContext::create(*ca, &pair);
}

struct TlsClient {
  int fd = -1;
  std::unique_ptr<tls::TlsConnection> connection;
  ~TlsClient() {
    connection.reset();
    if (fd >= 0) ::close(fd);
  }
  // Sends `bytes`, then reads to the end of the stream.
  std::string exchange(std::string_view bytes) {
    if (!connection->writeAll(bytes)) return "write failed";
    std::string out;
    char buffer[4096];
    for (;;) {
      auto n = connection->read(buffer);
      if (!n) return out + "<" + std::string(errorName(n.error())) + ">";
      if (*n == 0) return out;
      out.append(buffer, *n);
    }
  }
};

std::unique_ptr<TlsClient> connectTls(std::uint16_t port, const tls::TlsClientContext& context) {
  auto client = std::make_unique<TlsClient>();
  client->fd = connectPlainTcp(port);
  auto connection = tls::tlsConnect(client->fd, context, "localhost");
  if (!connection) return nullptr;
  client->connection = std::move(*connection);
  return client;
}

class ListenerTlsTest : public ::testing::Test {
 protected:
  net::GraphServerConfig config(const std::optional<std::string>& clientCa) {
    net::GraphServerConfig config;
    config.port = 0;
    config.socketPath = (dir_ / "l.sock").string();
    config.tls = *net::loadServerTls(pki().cert("server"), pki().key("server"), clientCa);
    auto answer = [](std::string protocol) {
      return [protocol](tesk::ByteStream& stream, std::string_view firstBytes,
                        const net::ConnectionInfo&) {
        (void)stream.write(protocol + " " + std::string(firstBytes.substr(0, 4)) + "\n");
      };
    };
    config.handlers = {answer("tesk"), answer("websocket"), answer("json")};
    return config;
  }

  // Runs the listener until the test ends.
  std::uint16_t start(net::GraphServerConfig config) {
    config_ = std::move(config);
    std::promise<std::uint16_t> listening;
    auto port = listening.get_future();
    config_.onListening = [&](std::uint16_t p) { listening.set_value(p); };
    thread_ = std::thread([this] { (void)net::runGraphServer(config_); });
    return port.wait_for(korvane::testing::kHangGuard) == std::future_status::ready ? port.get()
                                                                                    : 0;
  }

  void TearDown() override {
    net::stopGraphServer(*config_.flags);
    if (thread_.joinable()) thread_.join();
  }

  korvane::testing::TempDir dir_;
  net::GraphServerConfig config_;
  std::thread thread_;
};

TEST_F(ListenerTlsTest, TcpSpeaksTlsWhileTheLocalSocketStaysPlain) {
  korvane::testing::LogCapture capture;
  std::uint16_t port = start(config(std::nullopt));
  ASSERT_NE(port, 0);
  EXPECT_TRUE(capture.contains("graph server listening (linux / thread-per-connection): tcp=" +
                               std::string("127.0.0.1:") + std::to_string(port) + " tls"));
  // Every protocol is chosen by the first plaintext bytes inside TLS.
  auto context = clientContext("");
  for (std::string_view hello : {"TESK\3", "GET / HTTP/1.1\r\n\r\n", "{\"op\":1}\n"}) {
    auto client = connectTls(port, *context);
    ASSERT_TRUE(client);
    std::string protocol = hello[0] == 'T' ? "tesk" : hello[0] == 'G' ? "websocket" : "json";
    EXPECT_EQ(client->exchange(hello), protocol + " " + std::string(hello.substr(0, 4)) + "\n");
  }

  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  std::strcpy(local.sun_path, config_.socketPath->c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::send(fd, "{\"a\":1}\n", 8, 0), 8);
  EXPECT_EQ(readToEnd(fd), "json {\"a\"\n");
  ::close(fd);
}

TEST_F(ListenerTlsTest, FailedHandshakesAreLoggedAndHarmNoOtherConnection) {
  korvane::testing::LogCapture capture;
  std::uint16_t port = start(config(pki().cert("ca")));
  ASSERT_NE(port, 0);
  // One client finishes its handshake and waits before it speaks.
  auto waiting = connectTls(port, *clientContext("client"));
  ASSERT_TRUE(waiting);

  // A plaintext client gets an alert or nothing, never an answer.
  int plain = connectPlainTcp(port);
  ASSERT_EQ(::send(plain, "TESK\3\0\0\0", 8, MSG_NOSIGNAL), 8);
  std::string answer = readToEnd(plain);
  ::close(plain);
  EXPECT_EQ(answer.find("tesk"), std::string::npos);
  EXPECT_TRUE(answer.empty() || answer[0] == '\x15') << answer.size();

  // Clients without a certificate, or with one no longer valid, are refused.
  auto none = connectTls(port, *clientContext(""));
  ASSERT_TRUE(none);  // TLS 1.3: the refusal comes after the client's handshake
  EXPECT_EQ(none->exchange("TESK"), "<TlsAlertCertificateRequired>");
  auto expired = connectTls(port, *clientContext("expired-client", true));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->exchange("TESK"), "<TlsAlertInternalError>");

  EXPECT_EQ(waiting->exchange("TESK"), "tesk TESK\n");
  for (const char* name : {"TlsBadVersion", "TlsCertificateRequired", "CertificateExpired"}) {
    // The server logs a refusal after it has sent its alert.
    EXPECT_TRUE(
        capture.waitFor(std::string("[warn] (winserve): TLS handshake failed: error.") + name))
        << name;
  }
}

// Whether the server closed `fd` (end of stream or reset). The wait is a guard against
// a hung test, far longer than any deadline the tests set for the server.
bool tlsClosedByServer(int fd) {
  korvane::testing::guardReceives(fd);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;  // timed out
  }
}

// Whether the peer of `fd` still holds it open: nothing to read and no end.
bool tlsStillOpen(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Silent; half a ClientHello record; a handshake with no request after it.
struct HeldTlsPeers {
  HeldTlsPeers(std::uint16_t port, const tls::TlsClientContext& context)
      : silent(connectPlainTcp(port)), partial(connectPlainTcp(port)) {
    const char recordStart[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00};
    EXPECT_EQ(::send(partial, recordStart, sizeof recordStart, MSG_NOSIGNAL), 7);
    speechless = connectTls(port, context);
  }
  ~HeldTlsPeers() {
    ::close(silent);
    ::close(partial);
  }
  int silent;
  int partial;
  std::unique_ptr<TlsClient> speechless;
};

TEST_F(ListenerTlsTest, ARequestInPiecesIsServedWhileSilentSlowAndSpeechlessPeersAreHeld) {
  net::GraphServerConfig c = config(std::nullopt);
  // Far beyond the test: the held peers can only be closed by a fault.
  c.connections.frameTimeout = 600s;
  std::uint16_t port = start(std::move(c));
  ASSERT_NE(port, 0);
  auto context = clientContext("");
  HeldTlsPeers held(port, *context);
  ASSERT_TRUE(held.speechless);

  // Each write is a TLS record of its own, read by the server one at a time.
  auto fresh = connectTls(port, *context);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->connection->writeAll("TE"));
  EXPECT_EQ(fresh->exchange("SK\3"), "tesk TESK\n");
  // It was served while the others were still held.
  EXPECT_TRUE(tlsStillOpen(held.silent));
  EXPECT_TRUE(tlsStillOpen(held.partial));
  char buffer[64];
  auto waiting = held.speechless->connection->readWithin(buffer, 0ms);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), Error::Timeout);
}

TEST_F(ListenerTlsTest, SilentSlowAndSpeechlessTlsPeersEndAtTheDeadlines) {
  auto context = clientContext("");
  // The speechless peer's handshake must end within the deadline, which a loaded
  // machine may not allow: then the server was right to close it, and the test runs
  // again with twice the deadline.
  for (std::chrono::milliseconds deadline = 700ms;; deadline *= 2) {
    SCOPED_TRACE("deadline " + std::to_string(deadline.count()) + " ms");
    ASSERT_LE(deadline, korvane::testing::kHangGuard) << "no handshake ended within any deadline";
    net::GraphServerConfig c = config(std::nullopt);
    c.connections.frameTimeout = deadline;
    std::uint16_t port = start(std::move(c));
    ASSERT_NE(port, 0);
    {
      const auto opened = std::chrono::steady_clock::now();
      HeldTlsPeers held(port, *context);
      if (held.speechless) {
        // At the deadline, not before: the silent peer came first, so its deadline is
        // the earliest.
        EXPECT_TRUE(tlsClosedByServer(held.silent));
        EXPECT_GE(std::chrono::steady_clock::now() - opened, deadline);
        EXPECT_TRUE(tlsClosedByServer(held.partial));
        char buffer[64];
        auto ended = held.speechless->connection->readWithin(buffer, korvane::testing::kHangGuard);
        EXPECT_TRUE(!ended || *ended == 0);
        return;
      }
    }
    TearDown();
    config_ = net::GraphServerConfig();
  }
}

TEST_F(ListenerTlsTest, PasswordsInClearAreWarnedAboutOnlyWithoutTls) {
  for (bool withTls : {false, true}) {
    korvane::testing::LogCapture capture;
    net::GraphServerConfig c = config(std::nullopt);
    if (!withTls) c.tls.reset();
    c.socketPath.reset();
    c.bindAddress = "0.0.0.0";
    c.flags->authRequired.store(true);
    ASSERT_NE(start(std::move(c)), 0);
    EXPECT_EQ(capture.contains("[warn] (winserve): passwords travel in clear"), !withTls);
    TearDown();
    config_ = net::GraphServerConfig();
  }
}

TEST(LoadServerTlsTest, WhatIsRefusedAndWhatIsWarnedAbout) {
  korvane::testing::TempDir dir;
  struct Case {
    std::string cert;
    std::string key;
    std::optional<std::string> ca;
    Error error;
    std::string line;
  };
  std::string missing = (dir / "missing.pem").string();
  const Case cases[] = {
      {missing, pki().key("server"), std::nullopt, Error::FileNotFound,
       "[err] (main): TLS: cannot use the certificate " + missing + ": error.FileNotFound"},
      {pki().cert("expired-server"), pki().key("expired-server"), std::nullopt,
       Error::CertificateExpired,
       "[err] (main): TLS: cannot use the certificate " + pki().cert("expired-server") +
           ": error.CertificateExpired"},
      {pki().cert("server"), pki().key("client"), std::nullopt, Error::CertificateKeyMismatch,
       "[err] (main): TLS: cannot use the certificate and key " + pki().cert("server") +
           ": error.CertificateKeyMismatch"},
      {pki().cert("server"), pki().key("server"), missing, Error::FileNotFound,
       "[err] (main): TLS: cannot use the client CA file " + missing + ": error.FileNotFound"},
  };
  for (const Case& c : cases) {
    // The lines a user sees at the default level; the debug line of a failed open
    // says the same in the file system's words.
    korvane::testing::LogCapture capture(log::Style::kBracket, log::Level::kInfo);
    auto loaded = net::loadServerTls(c.cert, c.key, c.ca);
    ASSERT_FALSE(loaded) << c.line;
    EXPECT_EQ(loaded.error(), c.error);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{c.line});
  }

  std::string key = (dir / "server.key").string();
  std::filesystem::copy_file(pki().key("server"), key);
  ::chmod(key.c_str(), 0644);
  korvane::testing::LogCapture capture;
  auto loaded = net::loadServerTls(pki().cert("server"), key, pki().cert("expired-client"));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE((*loaded)->requiresClientCertificate());
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "[warn] (main): private key file " + key +
                    " can be read by other users; make it private with chmod 600",
                "[warn] (main): TLS: the client CA file " + pki().cert("expired-client") +
                    " holds no valid certificate; no client will be let in"}));
}

}  // namespace
}  // namespace korvane::server::net
