#pragma once
// Both ends of TLS test connections: contexts made from the test certificates,
// loopback sockets, openssl s_server and s_client, and a server of our own that
// echoes what it reads.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/openssl_tool.h"
#include "tls/tls_connection.h"

namespace korvane::tls::testing {

using korvane::testing::OpensslProcess;
using korvane::testing::TestPki;

inline const TestPki& pki() { return TestPki::shared(); }

// The credentials of a test certificate (expired certificates left out, as the
// loaders leave them out).
CertKeyPair loadPair(const std::string& name);
CertificateBundle loadBundle(const std::string& name);

// A client trusting `ca`, presenting `cert` when one is named.
std::shared_ptr<TlsClientContext> clientContext(const std::string& ca,
                                                const std::string& cert = "");
// A server presenting `cert`, requiring client certificates of `clientCa` when named.
std::shared_ptr<TlsServerContext> serverContext(const std::string& cert,
                                                const std::string& clientCa = "");

// Owns a descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A TCP connection to 127.0.0.1:port.
Fd connectLoopback(std::uint16_t port);
// A listening TCP socket on 127.0.0.1 and an ephemeral port.
Fd listenLoopback(std::uint16_t& port);

// Reads until a line feed (kept) or the end; nothing on a failure.
std::optional<std::string> readLine(TlsConnection& connection);

// `openssl s_server` on an ephemeral loopback port for one connection, presenting
// the test certificate `cert`, with `extra` arguments.
std::unique_ptr<OpensslProcess> startServer(const std::string& cert,
                                            const std::vector<std::string>& extra);
// `openssl s_client` to 127.0.0.1:port trusting the test CA, with `extra` arguments.
std::unique_ptr<OpensslProcess> startClient(std::uint16_t port,
                                            const std::vector<std::string>& extra);

// What our server saw of one connection.
struct ServedConnection {
  std::optional<Error> handshakeError;
  bool peerCertified = false;
  std::string version;
  std::string received;
  // How reading ended: peer closed with an alert, the stream simply ended, or an error.
  bool peerClosed = false;
  std::optional<Error> readError;
};

// Accepts one connection on a loopback port, runs the server handshake, then
// echoes everything it reads until the end, and closes.
class EchoServer {
 public:
  explicit EchoServer(std::shared_ptr<TlsServerContext> context);
  ~EchoServer();
  std::uint16_t port() const { return port_; }
  // Waits for the connection to end (at most 20 s).
  ServedConnection result();

 private:
  std::shared_ptr<TlsServerContext> context_;
  std::uint16_t port_ = 0;  // set while listener_ is made
  Fd listener_;
  std::promise<ServedConnection> done_;
  std::future<ServedConnection> future_;
  std::thread thread_;
};

}  // namespace korvane::tls::testing
