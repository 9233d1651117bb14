/*
 * Runs a TLS session over a caller's socket, from handshake through reads and writes to
 * close_notify. The connect and accept functions build a connection, attach an SSL object and a
 * socket BIO to it, and hand it out only after the handshake succeeds. The SSL object, the BIO and
 * the connection share one ConnectionState, through which deadlines reach the socket calls and
 * received alerts reach read(). The first failure is kept and answers later reads and writes.
 */
#include "tls/tls_connection.h"

#include <openssl/err.h>

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "tls/connection_state.h"
#include "tls/host_check.h"

namespace korvane::tls {
namespace {

// close_notify is sent without waiting for it to be read, but a peer that reads
// nothing must not hold the closing thread either.
constexpr std::int64_t kCloseDeadlineMillis = 2000;

}  // namespace

TlsConnection::TlsConnection() : state_(std::make_unique<ConnectionState>()) {}

// Defined here, where ConnectionState is complete. Members are destroyed in reverse order, so the
// SSL object and its BIO go before the state they point into.
TlsConnection::~TlsConnection() = default;

Result<void> TlsConnection::attach(int fd, SSL_CTX* ctx) {
  state_->bio.fd = fd;
  ssl_.reset(SSL_new(ctx));
  if (!ssl_ || !attachState(ssl_.get(), state_.get())) {
    ERR_clear_error();
    return korvane::fail(Error::OutOfMemory);
  }
  BIO* bio = newSocketBio(&state_->bio);
  if (bio == nullptr) {
    ERR_clear_error();
    return korvane::fail(Error::OutOfMemory);
  }
  // The SSL object takes over the BIO; passing it for both directions uses up a single reference.
  SSL_set_bio(ssl_.get(), bio, bio);
  return {};
}

Result<void> TlsConnection::handshake(bool server, std::chrono::milliseconds timeout) {
  // The deadline is one point in time for the whole handshake, not a fresh allowance for each
  // read. A timeout of zero or less sets none.
  state_->bio.deadlineMillis = timeout.count() > 0 ? monotonicMillis() + timeout.count() : -1;
  int done = server ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get());
  state_->bio.deadlineMillis = -1;
  if (done != 1) return korvane::fail(fail());
  state_->handshaking = false;
  return {};
}

// Returns the error of this call but stores only the first one, so a later failure does not
// replace the original cause.
Error TlsConnection::fail() {
  Error error = failureName(*state_);
  if (!failed_) failed_ = error;
  return error;
}

Result<std::size_t> TlsConnection::read(std::span<char> buffer) {
  if (buffer.empty() || closed_ || peerClosed_ || streamEnded_) return 0;
  if (failed_) return korvane::fail(*failed_);
  // SSL_get_error also looks at this thread's error queue, where a stale entry would make the
  // result look like a protocol failure.
  ERR_clear_error();
  std::size_t got = 0;
  if (SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got) == 1) return got;
  int reason = SSL_get_error(ssl_.get(), 0);
  // Tested before the reason, since a cancelled session counts as closed by the peer whatever
  // OpenSSL reports for the read.
  if (state_->receivedUserCanceled) {
    peerClosed_ = true;
  } else if (reason == SSL_ERROR_ZERO_RETURN) {
    // OpenSSL reads the end of the socket like close_notify; only a received alert
    // means the peer closed on purpose.
    if (state_->receivedCloseNotify) {
      peerClosed_ = true;
    } else {
      streamEnded_ = true;
    }
  } else {
    return korvane::fail(fail());
  }
  ERR_clear_error();
  return 0;
}

Result<std::size_t> TlsConnection::readWithin(std::span<char> buffer,
                                              std::chrono::milliseconds wait) {
  // At least one millisecond, so a zero or negative wait still gives data already there a chance
  // to be read.
  state_->bio.deadlineMillis = monotonicMillis() + std::max<std::int64_t>(wait.count(), 1);
  auto result = read(buffer);
  state_->bio.deadlineMillis = -1;
  return result;
}

Result<void> TlsConnection::writeAll(std::string_view bytes) {
  if (closed_) return korvane::fail(Error::WriteFailed);
  if (failed_) return korvane::fail(*failed_);
  while (!bytes.empty()) {
    ERR_clear_error();
    std::size_t written = 0;
    if (SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written) != 1) {
      return korvane::fail(fail());
    }
    // Goes on after the bytes taken, so a partial write is completed by the next round.
    bytes.remove_prefix(written);
  }
  return {};
}

void TlsConnection::close() {
  if (closed_) return;
  closed_ = true;
  // After a failure or during a handshake there is no working session to end, so no alert is sent.
  if (peerClosed_ || failed_ || state_->handshaking) return;
  ERR_clear_error();
  state_->bio.deadlineMillis = monotonicMillis() + kCloseDeadlineMillis;
  // A single call sends close_notify without reading the peer's; the deadline bounds the send if
  // the socket's buffer is full.
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

std::string_view TlsConnection::version() const { return SSL_get_version(ssl_.get()); }

std::string_view TlsConnection::cipher() const {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_.get());
  return cipher == nullptr ? std::string_view() : SSL_CIPHER_get_name(cipher);
}

// Both tests are needed: the verify result is also X509_V_OK when the peer sent no certificate.
bool TlsConnection::peerCertified() const {
  return SSL_get0_peer_certificate(ssl_.get()) != nullptr &&
         SSL_get_verify_result(ssl_.get()) == X509_V_OK;
}

Result<std::unique_ptr<TlsConnection>> tlsConnect(int fd, const TlsClientContext& context,
                                                  std::string_view host) {
  ERR_clear_error();
  // The constructor is private and open to this friend, which std::make_unique is not.
  std::unique_ptr<TlsConnection> connection(new TlsConnection());
  connection->state_->host = std::string(host);
  KORVANE_TRY_VOID(connection->attach(fd, context.native()));
  SSL* ssl = connection->ssl_.get();
  SSL_set_connect_state(ssl);
  // Server names are host names; an address is never sent as one.
  if (!host.empty() && !isIpLiteral(host) &&
      SSL_set_tlsext_host_name(ssl, connection->state_->host.c_str()) != 1) {
    ERR_clear_error();
    return fail(Error::InvalidAddress);
  }
  KORVANE_TRY_VOID(connection->handshake(false, context.handshakeTimeout));
  return connection;
}

Result<std::unique_ptr<TlsConnection>> tlsAcceptWithin(int fd, const TlsServerContext& context,
                                                       std::chrono::milliseconds timeout) {
  ERR_clear_error();
  std::unique_ptr<TlsConnection> connection(new TlsConnection());
  connection->state_->server = true;
  KORVANE_TRY_VOID(connection->attach(fd, context.native()));
  SSL_set_accept_state(connection->ssl_.get());
  KORVANE_TRY_VOID(connection->handshake(true, timeout));
  return connection;
}

Result<std::unique_ptr<TlsConnection>> tlsAccept(int fd, const TlsServerContext& context) {
  return tlsAcceptWithin(fd, context, context.handshakeTimeout);
}

}  // namespace korvane::tls
