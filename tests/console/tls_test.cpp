// The console over TLS: tcp:// and wss:// targets with the three TLS files (from the
// flags or a profile), what a bad server certificate or a refused client certificate
// looks like, and the rules for the key file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "support/openssl_tool.h"
#include "tests/console/console_harness.h"
#include "tests/console/fake_peer.h"
#include "tests/console/tls_relay.h"
#include "tls/certificate_bundle.h"
#include "tls/private_key.h"

namespace korvane::console::testing {
namespace {

using korvane::testing::OpensslProcess;
using korvane::testing::TestPki;
using values::GremlinValue;

const TestPki& pki() { return TestPki::shared(); }

// One name picks both the certificate and its key, so the two belong together; `ca` is chosen
// apart, which lets a test trust the wrong issuer.
std::vector<std::string> tlsFlags(const std::string& ca = "ca",
                                  const std::string& cert = "client") {
  return {"--tls-ca", pki().cert(ca), "--tls-cert", pki().cert(cert), "--tls-key", pki().key(cert)};
}

// A server presenting `cert`, requiring client certificates of `clientCa` when named.
std::shared_ptr<tls::TlsServerContext> serverContext(const std::string& cert,
                                                     const std::string& clientCa = "") {
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  tls::CertKeyPair pair;
  pair.chain = *tls::readCertificateFile(pki().cert(cert), now);
  pair.key = std::move(tls::readPrivateKeyFile(pki().key(cert))->key);
  std::optional<tls::CertificateBundle> bundle;
  // With no clientCa the bundle stays empty and create() gets a null pointer, so no client
  // certificate is asked for.
  if (!clientCa.empty()) bundle = *tls::readCertificateFile(pki().cert(clientCa), now);
  return *tls::TlsServerContext::create(pair, bundle ? &*bundle : nullptr);
}

// Answers any script with the long 0 and an end frame, which the console prints as "[0] 0". A test
// that cares what was asked must look at queries().
FakeTeskServer::Reply countReply() {
  return [](const QueryFrame&) { return resultFrame(GremlinValue::ofLong(0)) + endFrame(); };
}

std::string local(std::uint16_t port) { return "tcp://127.0.0.1:" + std::to_string(port); }

// Puts the target first, then the TLS flags, and the script as the last argument.
ConsoleRun runScript(ConsoleHarness& console, const std::string& target,
                     std::vector<std::string> tls) {
  std::vector<std::string> args = {"--remote", target};
  args.insert(args.end(), tls.begin(), tls.end());
  args.push_back("g.V().count()");
  return console.run(args);
}

// Connects once by address and once by name, so the server certificate has to be valid for both.
// Each run is a process of its own with one connection, and the relay takes them in turn.
TEST(ConsoleTlsTest, ScriptOverMutualTlsEndsWithCloseNotify) {
  FakeTeskServer backend(countReply());
  TlsRelay relay(serverContext("server", "ca"), backend.port());
  ConsoleHarness console;
  for (std::string host : {"127.0.0.1", "localhost"}) {
    ConsoleRun run =
        runScript(console, "tcp://" + host + ":" + std::to_string(relay.port()), tlsFlags());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "[0] 0\n");
  }
  ASSERT_EQ(backend.queries().size(), 2u);
  EXPECT_EQ(backend.queries().back().script, "g.V().count()");
  // The relay records a connection only after it has ended, which can be later than the console's
  // exit, so this waits for both records.
  auto seen = relay.seen(2);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& connection : seen) {
    EXPECT_FALSE(connection.handshakeError);
    EXPECT_TRUE(connection.clientCertified);
    EXPECT_TRUE(connection.closedWithCloseNotify);
  }
}

TEST(ConsoleTlsTest, WebSocketOverTls) {
  // Declared before the peer whose handler writes to it, so that it outlives the handler.
  std::string request;
  FakePeer ws(FakePeer::Transport::kTcp, [&](PeerSocket& socket) {
    auto head = socket.readHttpHead();
    if (!head) return;
    request = *head;
    // The accept value is computed from the key the client just sent, as the WebSocket handshake
    // demands; a fixed value would be turned down.
    socket.write("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " +
                 webSocketAccept(headerValue(*head, "Sec-WebSocket-Key")) + "\r\n\r\n");
    // Waits for the client's query before answering it; the content of the frame is not looked at.
    if (!readClientWsFrame(socket)) return;
    // Opcode 0x2 marks a binary frame. The result and the end frame travel together in one
    // WebSocket message, so the console has to split them itself.
    socket.write(serverWsFrame(0x2, resultFrame(GremlinValue::ofLong(7)) + endFrame()));
    readClientWsFrame(socket);  // until the client goes
  });
  TlsRelay relay(serverContext("server", "ca"), ws.port());
  ConsoleHarness console;
  std::string target = "wss://localhost:" + std::to_string(relay.port()) + "/gremlin";
  ConsoleRun run = runScript(console, target, tlsFlags());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "[0] 7\n");
  // The check stops after "localhost:" because the port differs from run to run.
  EXPECT_TRUE(request.starts_with("GET /gremlin HTTP/1.1\r\nHost: localhost:")) << request;
  ASSERT_EQ(relay.seen().size(), 1u);
  EXPECT_TRUE(relay.seen()[0].clientCertified);

  // wss:// without the TLS files is refused before any connection.
  ConsoleRun bare = console.run({"--remote", target, "g"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "error(console): failed to connect to " + target + ": IncompleteTlsConfig\n");
  // Still the one record of the first run: the refused run added none.
  EXPECT_EQ(relay.seen(1).size(), 1u);
}

// Runs each case against its own openssl s_server, and expects the console to fail while
// connecting, with the exact error name.
TEST(ConsoleTlsTest, ServerCertificateProblemsFailTheConnection) {
  struct Case {
    const char* cert;
    std::vector<std::string> serverArgs;
    std::vector<std::string> material;
    const char* error;
  };
  // In the first four rows the client rejects the server's certificate; the third has a good
  // certificate but a client that trusts another CA. In the last row the certificate is fine, but
  // the server takes only the group P-521 and answers with an alert.
  const Case cases[] = {
      {"untrusted", {}, tlsFlags(), "CertificateIssuerNotFound"},
      {"expired-server", {}, tlsFlags(), "CertificateExpired"},
      {"server", {}, tlsFlags("other-ca"), "CertificateIssuerNotFound"},
      // The target names an address; this certificate names only db.example.
      {"dns-only", {}, tlsFlags(), "CertificateHostMismatch"},
      {"server", {"-groups", "P-521"}, tlsFlags(), "TlsAlertHandshakeFailure"},
  };
  ConsoleHarness console;
  for (const Case& c : cases) {
    // Port 0 lets the system pick a free port, which waitAcceptPort() then reports. With -naccept
    // 1 the server ends after a single connection, so each case needs a new one.
    std::vector<std::string> args = {"s_server",         "-accept", "127.0.0.1:0",
                                     "-naccept",         "1",       "-cert",
                                     pki().cert(c.cert), "-key",    pki().key(c.cert)};
    args.insert(args.end(), c.serverArgs.begin(), c.serverArgs.end());
    OpensslProcess server(args, pki().dir());
    std::string target = local(server.waitAcceptPort());
    ConsoleRun run = runScript(console, target, c.material);
    EXPECT_EQ(run.status, 1) << c.error;
    EXPECT_EQ(run.err, "error(console): failed to connect to " + target + ": " + c.error + "\n");
  }
}

TEST(ConsoleTlsTest, ServerThatRequiresACertificateRefusesAnExpiredOne) {
  FakeTeskServer backend(countReply());
  TlsRelay relay(serverContext("server", "ca"), backend.port());
  ConsoleHarness console;
  // The expired certificate is left out at load, so none is sent; TLS 1.3 finishes
  // the client's handshake first, and the refusal comes with the first reply.
  ConsoleRun run = runScript(console, local(relay.port()), tlsFlags("ca", "expired-client"));
  EXPECT_EQ(run.status, 1);
  // The text says that the script failed, not the connection, because the client had already taken
  // its handshake as complete.
  EXPECT_EQ(run.err, "error(console): script execution failed: TlsAlertCertificateRequired\n");
  ASSERT_EQ(relay.seen().size(), 1u);
  EXPECT_EQ(relay.seen()[0].handshakeError, Error::TlsCertificateRequired);
  // The relay connects to the backend only after tlsAccept succeeds, so no query can get there.
  EXPECT_TRUE(backend.queries().empty());
}

// Makes four runs against one relay: a private key file, the same file readable by others, a
// missing file, and a key belonging to another certificate. Only the first two get as far as
// connecting.
TEST(ConsoleTlsTest, KeyFileRules) {
  FakeTeskServer backend(countReply());
  TlsRelay relay(serverContext("server", "ca"), backend.port());
  ConsoleHarness console;
  // Certificate and key are kept in separate directories, so that a key found by looking beside
  // the certificate would be the wrong one.
  std::filesystem::path certs = console.home() / "certs";
  std::filesystem::path keys = console.home() / "keys";
  std::filesystem::create_directories(certs);
  std::filesystem::create_directories(keys);
  std::string cert = (certs / "client.pem").string();
  std::string key = (keys / "client.key").string();
  std::filesystem::copy_file(pki().cert("client"), cert);
  std::filesystem::copy_file(pki().key("client"), key);
  // A key of the same name beside the certificate is not the one to use.
  std::filesystem::copy_file(pki().key("server"), certs / "client.key");
  ::chmod(key.c_str(), 0600);
  // The key path has to stay last, since the later runs replace it through flags.back().
  std::vector<std::string> flags = {"--tls-ca", pki().cert("ca"), "--tls-cert",
                                    cert,       "--tls-key",      key};
  ConsoleRun run = runScript(console, local(relay.port()), flags);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "[0] 0\n");

  ::chmod(key.c_str(), 0644);
  // Mode 0644 lets group and others read the key. That costs a warning ahead of the result, but
  // the run still succeeds.
  run = runScript(console, local(relay.port()), flags);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "warning(console): private key file " + key +
                         " can be read by other users; make it private with chmod 600\n[0] 0\n");

  flags.back() = (keys / "absent.key").string();
  // The key file is read before any connection is made, so the message names neither the target
  // nor the console.
  run = runScript(console, local(relay.port()), flags);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: FileNotFound\n");
  // A key that is not the certificate's.
  flags.back() = (certs / "client.key").string();
  ::chmod(flags.back().c_str(), 0600);
  // The key was made private first, so that stderr holds the mismatch alone and no permission
  // warning.
  run = runScript(console, local(relay.port()), flags);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: CertificateKeyMismatch\n");
  // Two records for four runs: the missing key and the mismatched key were refused before a
  // connection.
  EXPECT_EQ(relay.seen(2).size(), 2u);
}

// Takes the target, the database and all three TLS paths from the profile; the command line gives
// only the profile's name and a script.
TEST(ConsoleTlsTest, ProfileWithTheThreeTlsKeys) {
  FakeTeskServer backend(countReply());
  TlsRelay relay(serverContext("server", "ca"), backend.port());
  ConsoleHarness console;
  // The indentation matters: the five settings have to be nested under "secure", which is nested
  // under "profiles".
  console.writeProfiles(
      "profiles:\n  secure:\n    remote: \"tcp://localhost:" + std::to_string(relay.port()) +
      "\"\n    db: graph\n    tls_ca: " + pki().cert("ca") +
      "\n    tls_cert: " + pki().cert("client") + "\n    tls_key: " + pki().key("client") + "\n");
  ConsoleRun run = console.run({"--profile", "secure", "g"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "[0] 0\n");
  ASSERT_EQ(backend.queries().size(), 1u);
  // The profile's db setting has to reach the server within the query itself.
  EXPECT_EQ(backend.queries()[0].db, "graph");
  ASSERT_EQ(relay.seen().size(), 1u);
  EXPECT_TRUE(relay.seen()[0].clientCertified);
}

}  // namespace
}  // namespace korvane::console::testing
