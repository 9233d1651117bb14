#pragma once
// One TLS session over a connected TCP socket, client or server, with OpenSSL doing
// the handshake, the key schedule and the record protection.
//
//   tlsConnect   client handshake over a connected socket
//   tlsAccept    server handshake over an accepted socket
//   read         application data; 0 is the end of the stream
//   writeAll     application data, in records of at most 16,384 bytes
//   close        close_notify, unless the peer closed first
//
// Failures are error names: "Tls..." for protocol failures found here, "TlsAlert..."
// for a fatal alert the peer sent (TlsAlertCloseNotify when it ended the handshake
// with close_notify or user_canceled), "Certificate..." for a certificate that failed
// its checks, and ReadFailed, WriteFailed, EndOfStream or Timeout for the socket.
// A read that fails on a protocol error sends the matching fatal alert first; a
// received KeyUpdate is followed and, when asked, answered with the next write.
//
// A connection has no lock: one thread at a time reads or writes it. It never
// closes the socket; its owner does, after close().

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tls/tls_context.h"

namespace korvane::tls {

struct ConnectionState;

class TlsConnection {
 public:
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // Copies up to buffer.size() bytes of application data to the start of `buffer`.
  // 0 means the end of the stream: the peer's close_notify or user_canceled (after
  // which every read answers 0 at once), or a stream that simply ended.
  Result<std::size_t> read(std::span<char> buffer);
  // Like read, but fails with Timeout (and the connection with it) when no whole
  // record has arrived within `wait`.
  Result<std::size_t> readWithin(std::span<char> buffer, std::chrono::milliseconds wait);
  // Writes every byte as application data.
  Result<void> writeAll(std::string_view bytes);
  // Sends close_notify unless the peer closed first or the connection failed; the
  // result is not waited for. Later reads and writes fail.
  void close();

  bool peerClosed() const { return peerClosed_; }
  // "TLSv1.3", "TLSv1.2".
  std::string_view version() const;
  // The negotiated suite in OpenSSL's naming ("TLS_AES_128_GCM_SHA256").
  std::string_view cipher() const;
  // Whether the peer presented a certificate that passed the checks.
  bool peerCertified() const;

 private:
  friend Result<std::unique_ptr<TlsConnection>> tlsConnect(int, const TlsClientContext&,
                                                           std::string_view);
  friend Result<std::unique_ptr<TlsConnection>> tlsAcceptWithin(int, const TlsServerContext&,
                                                                std::chrono::milliseconds);
  TlsConnection();
  Result<void> attach(int fd, SSL_CTX* ctx);
  Result<void> handshake(bool server, std::chrono::milliseconds timeout);
  // Names the failure of the last call and remembers it for later calls.
  Error fail();

  std::unique_ptr<ConnectionState> state_;
  SslPtr ssl_;
  bool peerClosed_ = false;
  bool streamEnded_ = false;
  bool closed_ = false;
  std::optional<Error> failed_;
};

// Runs the client handshake over `fd`. A non-empty `host` is sent as the server name
// (unless it is an IP literal) and must be named by the server's certificate; an
// empty one skips the name check, never the chain check.
Result<std::unique_ptr<TlsConnection>> tlsConnect(int fd, const TlsClientContext& context,
                                                  std::string_view host);

// Runs the server handshake over an accepted `fd`, within the context's handshake
// timeout.
Result<std::unique_ptr<TlsConnection>> tlsAccept(int fd, const TlsServerContext& context);
// The same within `timeout` (0: none).
Result<std::unique_ptr<TlsConnection>> tlsAcceptWithin(int fd, const TlsServerContext& context,
                                                       std::chrono::milliseconds timeout);

}  // namespace korvane::tls
