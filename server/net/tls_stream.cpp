#include "server/net/tls_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <ctime>

#include "base/log.h"
#include "server/net/connection_sniff.h"
#include "tls/certificate_bundle.h"
#include "tls/private_key.h"

namespace korvane::server::net {
namespace {

constexpr std::string_view kStartScope = "main";
constexpr std::string_view kListenerScope = "winserve";
// How long a client whose handshake failed may go on sending before the socket
// closes, and how much of it is read.
constexpr int kLingerMillis = 1000;
constexpr std::size_t kLingerBytes = 64 * 1024;

std::unexpected<Error> failLoading(std::string_view what, const std::string& path, Error error) {
  log::error(kStartScope, "TLS: cannot use the ", what, " ", path, ": error.", errorName(error));
  return fail(error);
}

// A TLS 1.3 client finishes its side of the handshake before the server has judged
// its certificate, and sends its first request at once. Closing on it would answer
// that request with a reset, which can overtake the alert: the client would see a
// failed write instead of the server's reason. So the server ends its own side
// after the alert and reads what still comes, for a short while, before it closes.
void lingerAfterFailedHandshake(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  std::size_t read = 0;
  pollfd polled{fd, POLLIN, 0};
  while (read < kLingerBytes && ::poll(&polled, 1, kLingerMillis) == 1) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    read += static_cast<std::size_t>(n);
  }
}

}  // namespace

Result<std::shared_ptr<const tls::TlsServerContext>> loadServerTls(
    const std::string& certPath, const std::string& keyPath,
    const std::optional<std::string>& caPath) {
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  tls::CertKeyPair pair;
  // The own chain is kept whole; an expired certificate is refused below rather
  // than silently left out.
  auto chain = tls::readCertificateFile(certPath, 0);
  if (!chain) return failLoading("certificate", certPath, chain.error());
  if (chain->empty()) return failLoading("certificate", certPath, Error::NoCertificate);
  std::time_t nowTime = static_cast<std::time_t>(now);
  if (X509_cmp_time(X509_get0_notAfter(chain->at(0)), &nowTime) < 0) {
    return failLoading("certificate", certPath, Error::CertificateExpired);
  }
  pair.chain = std::move(*chain);
  auto key = tls::readPrivateKeyFile(keyPath);
  if (!key) return failLoading("private key", keyPath, key.error());
  if (key->readableByOthers) {
    log::warn(kStartScope, "private key file ", keyPath,
              " can be read by other users; make it private with chmod 600");
  }
  pair.key = std::move(key->key);
  std::optional<tls::CertificateBundle> clientCa;
  if (caPath) {
    auto bundle = tls::readCertificateFile(*caPath, now);
    if (!bundle) return failLoading("client CA file", *caPath, bundle.error());
    if (bundle->empty()) {
      log::warn(kStartScope, "TLS: the client CA file ", *caPath,
                " holds no valid certificate; no client will be let in");
    }
    clientCa = std::move(*bundle);
  }
  auto context = tls::TlsServerContext::create(pair, clientCa ? &*clientCa : nullptr);
  if (!context) return failLoading("certificate and key", certPath, context.error());
  return std::shared_ptr<const tls::TlsServerContext>(std::move(*context));
}

std::unique_ptr<net::ByteStream> openConnectionStream(int fd, const tls::TlsServerContext* tls,
                                                      std::chrono::milliseconds readWait,
                                                      std::chrono::milliseconds handshakeTimeout) {
  if (tls == nullptr) return std::make_unique<SocketByteStream>(fd, readWait);
  auto connection = tls::tlsAcceptWithin(
      fd, *tls, handshakeTimeout.count() > 0 ? handshakeTimeout : tls->handshakeTimeout);
  if (!connection) {
    log::warn(kListenerScope, "TLS handshake failed: error.", errorName(connection.error()));
    lingerAfterFailedHandshake(fd);
    return nullptr;
  }
  return std::make_unique<TlsStream>(std::move(*connection), readWait);
}

}  // namespace korvane::server::net
