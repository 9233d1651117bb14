// korvanedb serving its TCP port over TLS, with tesk and openssl s_client as its
// clients: queries over tcp:// and wss://, client certificates when a CA is given,
// and clients that fail their handshake without harming the others.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_fixture.h"
#include "e2e/server_process.h"
#include "support/loopback.h"
#include "support/openssl_tool.h"
#include "support/temp_dir.h"
#include "tls/certificate_bundle.h"
#include "tls/tls_connection.h"

namespace korvane::e2e {
namespace {

using korvane::testing::OpensslProcess;
using korvane::testing::TestPki;

// Drives a server whose TCP port speaks TLS from three sides: the tesk console as a process,
// openssl s_client for handshakes that must fail, and a session inside the test that keeps one
// connection open across queries. All of them draw their certificates from one shared set. SetUp
// only looks for the console, so each test has to call startServer itself and choose whether
// clients must present a certificate. Refusals are checked at both ends where possible, in the
// client's output and in the server's log.
const TestPki& pki() { return TestPki::shared(); }

// A TESK session over TLS, opened in the test itself.
class TlsTeskSession {
 public:
  static std::unique_ptr<TlsTeskSession> open(std::uint16_t port) {
    auto session = std::make_unique<TlsTeskSession>();
    // The session owns the descriptor from this line on, so every early return below closes it
    // through the destructor. A failed socket() leaves -1 here, and connect then fails too.
    session->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(session->fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return nullptr;
    }
    testing::guardReceives(session->fd_);
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    tls::CertKeyPair pair;
    pair.chain = *tls::readCertificateFile(pki().cert("client"), now);
    pair.key = std::move(tls::readPrivateKeyFile(pki().key("client"))->key);
    auto context =
        tls::TlsClientContext::create(*tls::readCertificateFile(pki().cert("ca"), now), &pair);
    if (!context) return nullptr;
    // The host name is passed separately because the socket was connected by address.
    auto connection = tls::tlsConnect(session->fd_, **context, "localhost");
    if (!connection) return nullptr;
    session->connection_ = std::move(*connection);
    return session;
  }
  ~TlsTeskSession() {
    // TLS is closed while its descriptor is still open. The connection is null when open() gave up
    // before the handshake finished.
    if (connection_) connection_->close();
    if (fd_ >= 0) ::close(fd_);
  }

  // The long value of a one-value query, or nothing.
  std::optional<std::int64_t> queryLong(std::string_view script) {
    if (!connection_->writeAll(TeskClient::frame(kQuery, script))) return std::nullopt;
    // Stays empty until a result frame arrives, and is handed out only at the end frame; a later
    // result would replace an earlier one.
    std::optional<std::int64_t> value;
    for (;;) {
      // The fixed header is 28 bytes: the frame type at byte 5, the name length in bytes 22 and
      // 23, the payload length in bytes 24 to 27, high byte first.
      std::string header = readExactly(28);
      if (header.size() != 28 || !header.starts_with("TESK")) return std::nullopt;
      std::size_t name =
          (static_cast<unsigned char>(header[22]) << 8) | static_cast<unsigned char>(header[23]);
      std::size_t payload = 0;
      // Bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258. The casts keep bytes above 127 from turning
      // negative.
      for (int i = 24; i < 28; ++i)
        payload = (payload << 8) | static_cast<unsigned char>(header[i]);
      TeskReply reply{static_cast<std::uint8_t>(header[5]), readExactly(name + payload)};
      // The name comes before the payload and both were read in one go, so cutting it off leaves
      // the bytes longValue expects.
      reply.payload.erase(0, name);
      if (reply.type == kResult) value = longValue(reply);
      if (reply.type == kEnd) return value;
      if (reply.type == kError) return std::nullopt;
    }
  }

 private:
  // Gathers bytes over as many reads as it takes, since one read may return less than was asked
  // for.
  std::string readExactly(std::size_t n) {
    std::string out(n, '\0');
    std::size_t done = 0;
    while (done < n) {
      auto got = connection_->read({out.data() + done, n - done});
      if (!got || *got == 0) break;
      done += *got;
    }
    // Cutting the string to what arrived is how a caller notices an early end: a closed connection
    // gives a header shorter than 28.
    out.resize(done);
    return out;
  }

  int fd_ = -1;
  std::unique_ptr<tls::TlsConnection> connection_;
};

class TlsServerTest : public ServerFixture {
 protected:
  // Replaces the base set-up and starts no server, as the tests differ in whether they pass a
  // client CA.
  void SetUp() override {
    if (!findTesk()) GTEST_SKIP() << "no --tesk=<path> given";
  }

  // Starts the server with TLS; with `clientCa`, client certificates are required.
  void startServer(bool clientCa) {
    std::vector<std::string> args = {"--socket",           socketPath(), "--tls-cert",
                                     pki().cert("server"), "--tls-key",  pki().key("server")};
    if (clientCa) args.insert(args.end(), {"--tls-ca", pki().cert("ca")});
    // The bool version hides the one in the base class, so the base has to be named.
    ServerFixture::startServer(args);
  }

  // `client` picks the certificate and its key together, so "expired-client" gives a matching
  // pair. Both are offered even when the server was started without a client CA.
  ProgramRun tesk(const std::string& target, const std::string& client, const std::string& script) {
    std::vector<std::string> args = {"--remote",   target,
                                     "--tls-ca",   pki().cert("ca"),
                                     "--tls-cert", pki().cert(client),
                                     "--tls-key",  pki().key(client),
                                     script};
    return runProgram(tesk_, args, {.environment = {"HOME=" + dir_.str()}});
  }
  std::string tcp(const std::string& host = "127.0.0.1") const {
    return "tcp://" + host + ":" + std::to_string(port_);
  }
};

TEST_F(TlsServerTest, TeskRunsQueriesOverTls) {
  startServer(false);
  EXPECT_TRUE(server_->err().find("tcp=127.0.0.1:" + std::to_string(port_) + " tls") !=
              std::string::npos);
  ProgramRun add = tesk(tcp(), "client", "g.addV('person').property('name','ann')");
  EXPECT_EQ(add.status, 0) << add.err;
  // The first run used the address and this one the host name, and it must see the vertex the
  // first one added.
  ProgramRun names = tesk(tcp("localhost"), "client", "g.V().values('name')");
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.err, "[0] \"ann\"\n");
  // The local socket stays plain.
  ProgramRun local = runProgram(tesk_, {"--socket", (dir_ / "k.sock").string(), "g.V().count()"},
                                {.environment = {"HOME=" + dir_.str()}});
  // A count of 1 shows that the socket reaches the same data that was written over TLS.
  EXPECT_EQ(local.err, "[0] 1\n");
}

TEST_F(TlsServerTest, WebSocketUpgradeTravelsOverTls) {
  startServer(true);
  // The upgrade, then TESK frames inside WebSocket messages, cross TLS with the client
  // certificate.
  std::string target = "wss://localhost:" + std::to_string(port_) + "/gremlin";
  ProgramRun add = tesk(target, "client", "g.addV('person')");
  EXPECT_EQ(add.status, 0) << add.err;
  ProgramRun run = tesk(target, "client", "g.V().count()");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "[0] 1\n");
  // Checked last, so that correct answers cannot hide a handshake that failed along the way.
  EXPECT_EQ(server_->err().find("TLS handshake failed"), std::string::npos) << server_->err();
}

TEST_F(TlsServerTest, ClientCertificatesWhenACaIsGiven) {
  startServer(true);
  ProgramRun ok = tesk(tcp(), "client", "g.V().count()");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "[0] 0\n");

  // tesk leaves an expired certificate out, so the server sees none.
  ProgramRun expired = tesk(tcp(), "expired-client", "g.V().count()");
  EXPECT_EQ(expired.status, 1);
  EXPECT_EQ(expired.err, "error(console): script execution failed: TlsAlertCertificateRequired\n");
  EXPECT_TRUE(server_->waitForLine("TLS handshake failed: error.TlsCertificateRequired"));

  // openssl s_client with an expired certificate sends it; the server names it.
  OpensslProcess presented(
      {"s_client", "-connect", "127.0.0.1:" + std::to_string(port_), "-CAfile", pki().cert("ca"),
       "-cert", pki().cert("expired-client"), "-key", pki().key("expired-client")},
      pki().dir());
  // The client only learns of a general alert; the exact reason is in the server's log, checked
  // next.
  EXPECT_TRUE(presented.waitForOutput("alert internal error"));
  EXPECT_TRUE(server_->waitForLine("TLS handshake failed: error.CertificateExpired"));

  // A TLS 1.2 client is refused with protocol_version.
  OpensslProcess old({"s_client", "-connect", "127.0.0.1:" + std::to_string(port_), "-tls1_2",
                      "-CAfile", pki().cert("ca")},
                     pki().dir());
  EXPECT_TRUE(old.waitForOutput("alert protocol version"));
}

TEST_F(TlsServerTest, APlaintextClientFailsAloneAndTheOthersGoOn) {
  startServer(true);
  // Opened and used before the plaintext client comes, so the later query on it shows whether an
  // established session survives.
  auto before = TlsTeskSession::open(port_);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->queryLong("g.V().count()"), 0);

  auto plain = TeskClient::connectTcp(port_);
  ASSERT_TRUE(plain);
  std::vector<TeskReply> replies = plain->query("g.V().count()");
  // No TESK reply at all comes back, not even an error frame.
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(server_->waitForLine("TLS handshake failed: error.TlsBadVersion"));

  // A dropped connection would give an empty optional, which does not equal 0, so this also proves
  // the session is alive.
  EXPECT_EQ(before->queryLong("g.V().count()"), 0);
  auto after = TlsTeskSession::open(port_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->queryLong("g.V().count()"), 0);
  // A client that fails its handshake must not be logged at the error level.
  EXPECT_EQ(server_->err().find("[err]"), std::string::npos) << server_->err();
}

}  // namespace
}  // namespace korvane::e2e
