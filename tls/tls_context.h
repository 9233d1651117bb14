#pragma once
// The settings every connection of one role shares: trust anchors, own credentials,
// versions, suites, groups and signature schemes. Built once (from files loaded with
// certificate_bundle.h and private_key.h), then used read-only by any number of
// connections on any thread.
//
// Client: TLS 1.3 and TLS 1.2. TLS 1.3 suites CHACHA20-POLY1305, AES-128-GCM and
// AES-256-GCM, in that order; TLS 1.2 the forward-secret AEAD and SHA-2 CBC suites
// of ECDHE with ECDSA or RSA. Groups x25519, P-256, P-384. The server's certificate
// is always verified: its chain must reach a certificate of the CA bundle (any
// bundle certificate anchors, self-signed or not), every certificate of the chain
// must be valid now, and a host given to tlsConnect must be named by it. A client
// certificate is sent when the server asks and credentials were given.
//
// Server: TLS 1.3 only, the same suites (the client's order wins) and groups. With a
// client CA bundle every client must present a certificate that chains to it and is
// valid now (no name in it is checked); without one no certificate is asked for.
//
// Both: no session tickets, resumption or renegotiation; certificates may serve
// either role (extended key usage is not checked); own keys sign with the one scheme
// fixed when they were loaded.

#include <chrono>
#include <memory>

#include "base/error.h"
#include "tls/certificate_bundle.h"
#include "tls/openssl_ptr.h"
#include "tls/private_key.h"

namespace korvane::tls {

class TlsClientContext {
 public:
  // `auth` may be null (no client certificate); a pair with an empty chain sends none
  // either. Errors: CertificateKeyMismatch (the key is not the leaf's),
  // InsecureBitCount (a key too small for the security level), OutOfMemory,
  // TlsInternalError.
  static Result<std::shared_ptr<TlsClientContext>> create(const CertificateBundle& caBundle,
                                                          const CertKeyPair* auth);

  SSL_CTX* native() const { return ctx_.get(); }
  // The whole handshake must end within this time.
  std::chrono::milliseconds handshakeTimeout{30000};

 private:
  SslCtxPtr ctx_;
};

class TlsServerContext {
 public:
  // `clientCa` given: every client must present a certificate that chains to it (an
  // empty bundle, as when all its certificates had expired, lets none in). Null:
  // client certificates are not asked for. Errors as for TlsClientContext, and
  // NoCertificate when `auth` has no certificate.
  static Result<std::shared_ptr<TlsServerContext>> create(const CertKeyPair& auth,
                                                          const CertificateBundle* clientCa);

  SSL_CTX* native() const { return ctx_.get(); }
  bool requiresClientCertificate() const { return requireClient_; }
  // A client that has not finished its handshake within this time is dropped.
  std::chrono::milliseconds handshakeTimeout{10000};

 private:
  SslCtxPtr ctx_;
  bool requireClient_ = false;
};

}  // namespace korvane::tls
