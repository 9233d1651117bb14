#pragma once
// TLS on the graph server's TCP port: the certificate, key and optional client CA
// loaded once at start-up, and the byte stream of one accepted connection, which is
// the socket itself or a TLS session over it. Protocol handlers read and write
// through the stream and never learn which.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "server/net/byte_stream.h"
#include "tls/tls_connection.h"

namespace korvane::server::net {

// Loads the server's TLS material: the certificate chain (leaf first) and its
// private key, and, when `caPath` is given, the CA certificates client certificates
// must chain to (every client then needs one). Logs a warning when other users may
// read the key file or the CA file holds no valid certificate, and each failure, as
// "main" lines.
// Errors: those of the files and their contents (tls/certificate_bundle.h,
// tls/private_key.h), NoCertificate (no certificate in the file), CertificateExpired
// (the server's own certificate is no longer valid), CertificateKeyMismatch,
// InsecureBitCount.
Result<std::shared_ptr<const tls::TlsServerContext>> loadServerTls(
    const std::string& certPath, const std::string& keyPath,
    const std::optional<std::string>& caPath);

// A TLS session as a protocol handler's byte stream. Reads answer 0 once the client
// closed (with close_notify or by dropping the connection); a plain read waits at
// most `readWait` when that is not zero (then Timeout), as SocketByteStream's do.
// Destroying the stream sends close_notify unless the client closed first. The
// socket stays the caller's.
class TlsStream final : public net::ByteStream {
 public:
  explicit TlsStream(std::unique_ptr<tls::TlsConnection> connection,
                     std::chrono::milliseconds readWait = {})
      : connection_(std::move(connection)), readWait_(readWait) {}
  ~TlsStream() override { connection_->close(); }
  Result<std::size_t> read(std::span<char> buffer) override {
    if (readWait_.count() > 0) return connection_->readWithin(buffer, readWait_);
    return connection_->read(buffer);
  }
  Result<std::size_t> readWithin(std::span<char> buffer, std::chrono::milliseconds wait) override {
    return connection_->readWithin(buffer, wait);
  }
  Result<void> write(std::string_view bytes) override { return connection_->writeAll(bytes); }
  Result<void> flush() override { return {}; }

 private:
  std::unique_ptr<tls::TlsConnection> connection_;
  std::chrono::milliseconds readWait_;
};

// The stream of an accepted connection: the plain socket when `tls` is null, else
// the server's TLS handshake over it, within `handshakeTimeout` (0: the context's
// own). Plain reads of either wait at most `readWait` (0: no bound). A failed
// handshake is logged ("TLS handshake failed: error.<Name>") and gives nothing; the
// caller closes the socket.
std::unique_ptr<net::ByteStream> openConnectionStream(
    int fd, const tls::TlsServerContext* tls, std::chrono::milliseconds readWait = {},
    std::chrono::milliseconds handshakeTimeout = {});

}  // namespace korvane::server::net
