/*
 * Gives OpenSSL objects unique_ptr ownership through one stateless deleter whose overloads pick
 * the matching free function.
 */
#pragma once
// Owning pointers for the OpenSSL objects this library keeps.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace korvane::tls {

// These objects are reference counted, so each call drops one reference; a borrowed pointer must
// not be wrapped without taking its own.
struct OpensslFree {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
};

using X509Ptr = std::unique_ptr<X509, OpensslFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpensslFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpensslFree>;
using SslPtr = std::unique_ptr<SSL, OpensslFree>;

}  // namespace korvane::tls
