#include "tls/tls_context.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

#include "tls/connection_state.h"

namespace korvane::tls {
namespace {

constexpr const char* kTls13Suites =
    "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
// The TLS 1.2 suites with forward secrecy and a SHA-2 MAC, strongest family first.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-RSA-AES256-SHA384";
constexpr const char* kGroups = "X25519:P-256:P-384";
// The schemes a peer may sign its handshake with.
constexpr const char* kPeerSignatureSchemes =
    "ECDSA+SHA256:ECDSA+SHA384:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "ed25519:RSA+SHA256:RSA+SHA384";

std::unexpected<Error> failClean(Error error) {
  ERR_clear_error();
  return fail(error);
}

// The name for a failure to take the own certificate and key; empties OpenSSL's
// error queue.
Error credentialError() {
  Error found = Error::TlsInternalError;
  while (unsigned long code = ERR_get_error()) {
    int library = ERR_GET_LIB(code);
    int reason = ERR_GET_REASON(code);
    if ((library == ERR_LIB_X509 && reason == X509_R_KEY_VALUES_MISMATCH) ||
        (library == ERR_LIB_SSL && reason == SSL_R_PRIVATE_KEY_MISMATCH)) {
      found = Error::CertificateKeyMismatch;
    } else if (library == ERR_LIB_SSL &&
               (reason == SSL_R_EE_KEY_TOO_SMALL || reason == SSL_R_CA_KEY_TOO_SMALL)) {
      found = Error::InsecureBitCount;
    } else if (library == ERR_LIB_SSL && reason == SSL_R_CA_MD_TOO_WEAK) {
      found = Error::CertificateSignatureAlgorithmUnsupported;
    }
  }
  return found;
}

// What both roles share: suites, groups, no tickets or resumption, alert recording,
// certificates usable for either role.
Result<SslCtxPtr> newContext(const SSL_METHOD* method, int minVersion, int maxVersion) {
  SslCtxPtr ctx(SSL_CTX_new(method));
  if (!ctx) return failClean(Error::OutOfMemory);
  SSL_CTX* c = ctx.get();
  bool ok = SSL_CTX_set_min_proto_version(c, minVersion) == 1 &&
            SSL_CTX_set_max_proto_version(c, maxVersion) == 1 &&
            SSL_CTX_set_ciphersuites(c, kTls13Suites) == 1 &&
            SSL_CTX_set_cipher_list(c, kTls12Suites) == 1 &&
            SSL_CTX_set1_groups_list(c, kGroups) == 1 &&
            SSL_CTX_set_purpose(c, X509_PURPOSE_ANY) == 1;
  if (!ok) return failClean(Error::TlsInternalError);
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                             SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  // The chain goes out exactly as the certificate file holds it.
  SSL_CTX_set_mode(c, SSL_MODE_NO_AUTO_CHAIN);
  SSL_CTX_set_msg_callback(c, recordAlerts);
  return ctx;
}

Result<void> trust(SSL_CTX* ctx, const CertificateBundle& bundle) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (std::size_t i = 0; i < bundle.size(); ++i) {
    if (X509_STORE_add_cert(store, bundle.at(i)) != 1) {
      // The same certificate twice in one file is harmless.
      unsigned long code = ERR_peek_last_error();
      if (ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        return failClean(Error::TlsInternalError);
      }
      ERR_clear_error();
    }
  }
  // Any certificate of the bundle anchors a chain, self-signed or not.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  return {};
}

// Takes the own chain and key; the key signs with its one scheme only.
Result<void> useCredentials(SSL_CTX* ctx, const CertKeyPair& auth, bool server) {
  std::string scheme(signatureSchemeName(auth.key.scheme));
  int set = server ? SSL_CTX_set1_sigalgs_list(ctx, scheme.c_str())
                   : SSL_CTX_set1_client_sigalgs_list(ctx, scheme.c_str());
  if (set != 1) return failClean(Error::TlsInternalError);
  if (auth.chain.empty()) return {};
  STACK_OF(X509)* rest = sk_X509_new_null();
  if (rest == nullptr) return failClean(Error::OutOfMemory);
  for (std::size_t i = 1; i < auth.chain.size(); ++i) {
    if (sk_X509_push(rest, auth.chain.at(i)) == 0) {
      sk_X509_free(rest);
      return failClean(Error::OutOfMemory);
    }
  }
  int used = SSL_CTX_use_cert_and_key(ctx, auth.chain.at(0), auth.key.key.get(), rest, 1);
  sk_X509_free(rest);  // the context took its own references
  if (used != 1) return fail(credentialError());
  return {};
}

}  // namespace

Result<std::shared_ptr<TlsClientContext>> TlsClientContext::create(
    const CertificateBundle& caBundle, const CertKeyPair* auth) {
  auto ctx = newContext(TLS_client_method(), TLS1_2_VERSION, TLS1_3_VERSION);
  if (!ctx) return fail(ctx.error());
  SSL_CTX* c = ctx->get();
  if (SSL_CTX_set1_sigalgs_list(c, kPeerSignatureSchemes) != 1) {
    return failClean(Error::TlsInternalError);
  }
  KORVANE_TRY_VOID(trust(c, caBundle));
  if (auth != nullptr) KORVANE_TRY_VOID(useCredentials(c, *auth, false));
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER, verifyAsClient);
  auto context = std::make_shared<TlsClientContext>();
  context->ctx_ = std::move(*ctx);
  return context;
}

Result<std::shared_ptr<TlsServerContext>> TlsServerContext::create(
    const CertKeyPair& auth, const CertificateBundle* clientCa) {
  if (auth.chain.empty()) return fail(Error::NoCertificate);
  auto ctx = newContext(TLS_server_method(), TLS1_3_VERSION, TLS1_3_VERSION);
  if (!ctx) return fail(ctx.error());
  SSL_CTX* c = ctx->get();
  SSL_CTX_set_num_tickets(c, 0);
  KORVANE_TRY_VOID(useCredentials(c, auth, true));
  auto context = std::make_shared<TlsServerContext>();
  if (clientCa != nullptr) {
    if (SSL_CTX_set1_client_sigalgs_list(c, kPeerSignatureSchemes) != 1) {
      return failClean(Error::TlsInternalError);
    }
    KORVANE_TRY_VOID(trust(c, *clientCa));
    // No list of acceptable CAs goes to the client: it sends what it has.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verifyAsServer);
    context->requireClient_ = true;
  } else {
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  }
  context->ctx_ = std::move(*ctx);
  return context;
}

}  // namespace korvane::tls
