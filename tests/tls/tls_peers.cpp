#include "tests/tls/tls_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

#include "support/loopback.h"

namespace korvane::tls::testing {
namespace {

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

template <class T>
T orThrow(Result<T> result, const std::string& what) {
  if (!result) throw std::runtime_error(what + ": " + std::string(errorName(result.error())));
  return std::move(*result);
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

CertKeyPair loadPair(const std::string& name) {
  CertKeyPair pair;
  pair.chain = orThrow(readCertificateFile(pki().cert(name), now()), name);
  pair.key = orThrow(readPrivateKeyFile(pki().key(name)), name).key;
  return pair;
}

CertificateBundle loadBundle(const std::string& name) {
  return orThrow(readCertificateFile(pki().cert(name), now()), name);
}

std::shared_ptr<TlsClientContext> clientContext(const std::string& ca, const std::string& cert) {
  CertificateBundle bundle = loadBundle(ca);
  std::optional<CertKeyPair> pair;
  if (!cert.empty()) pair = loadPair(cert);
  return orThrow(TlsClientContext::create(bundle, pair ? &*pair : nullptr), "client context");
}

std::shared_ptr<TlsServerContext> serverContext(const std::string& cert,
                                                const std::string& clientCa) {
  CertKeyPair pair = loadPair(cert);
  std::optional<CertificateBundle> bundle;
  if (!clientCa.empty()) bundle = loadBundle(clientCa);
  return orThrow(TlsServerContext::create(pair, bundle ? &*bundle : nullptr), "server context");
}

Fd connectLoopback(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A peer that goes silent fails the test instead of hanging it.
  korvane::testing::guardReceives(fd.get());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  return fd;
}

Fd listenLoopback(std::uint16_t& port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("listen failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::optional<std::string> readLine(TlsConnection& connection) {
  std::string line;
  char c;
  while (line.empty() || line.back() != '\n') {
    auto n = connection.read({&c, 1});
    if (!n) return std::nullopt;
    if (*n == 0) break;
    line.push_back(c);
  }
  return line;
}

std::unique_ptr<OpensslProcess> startServer(const std::string& cert,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"s_server", "-accept",        "127.0.0.1:0", "-naccept",     "1",
                                   "-cert",    pki().cert(cert), "-key",        pki().key(cert)};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<OpensslProcess>(args, pki().dir());
}

std::unique_ptr<OpensslProcess> startClient(std::uint16_t port,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> args = {
      "s_client", "-connect",       "127.0.0.1:" + std::to_string(port),
      "-CAfile",  pki().cert("ca"), "-verify_return_error"};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<OpensslProcess>(args, pki().dir());
}

EchoServer::EchoServer(std::shared_ptr<TlsServerContext> context)
    : context_(std::move(context)), listener_(listenLoopback(port_)), future_(done_.get_future()) {
  thread_ = std::thread([this] {
    ServedConnection served;
    pollfd polled{listener_.get(), POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(korvane::testing::kHangGuard.count())) != 1) {
      served.handshakeError = Error::Timeout;
      done_.set_value(served);
      return;
    }
    Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    auto connection = tlsAccept(fd.get(), *context_);
    if (!connection) {
      served.handshakeError = connection.error();
      done_.set_value(served);
      // Keep the socket until the client gives up, however long a loaded machine takes
      // it to: closed with the client's last messages unread, it would send a reset that
      // can reach the client before the alert does.
      char rest[1024];
      pollfd client{fd.get(), POLLIN, 0};
      while (::poll(&client, 1, static_cast<int>(korvane::testing::kHangGuard.count())) == 1 &&
             ::recv(fd.get(), rest, sizeof rest, 0) > 0) {
      }
      return;
    }
    served.peerCertified = (*connection)->peerCertified();
    served.version = std::string((*connection)->version());
    char buffer[4096];
    for (;;) {
      auto n = (*connection)->read(buffer);
      if (!n) {
        served.readError = n.error();
        break;
      }
      if (*n == 0) break;
      served.received.append(buffer, *n);
      if (!(*connection)->writeAll({buffer, *n})) break;
    }
    served.peerClosed = (*connection)->peerClosed();
    (*connection)->close();
    done_.set_value(served);
  });
}

EchoServer::~EchoServer() {
  if (thread_.joinable()) thread_.join();
}

ServedConnection EchoServer::result() {
  if (future_.wait_for(korvane::testing::kHangGuard) != std::future_status::ready) {
    throw std::runtime_error("the server's connection did not end");
  }
  return future_.get();
}

}  // namespace korvane::tls::testing
