/*
 * Turns PEM text into a bundle of parsed certificates, one block at a time, dropping the expired
 * ones. The first bad block fails the whole call, so a caller never gets a partial bundle.
 */
#include "tls/certificate_bundle.h"

#include <openssl/err.h>

#include <ctime>

#include "base/file_read.h"
#include "tls/pem.h"

namespace korvane::tls {
namespace {

// A DER certificate is far smaller; the bound only keeps a lying block cheap.
constexpr std::size_t kMaxCertificateDer = 1024 * 1024;

bool expiredAt(X509* certificate, std::int64_t nowSeconds) {
  std::time_t now = static_cast<std::time_t>(nowSeconds);
  // X509_cmp_time: -1 when the time lies before `now`, 0 when it cannot be read.
  return X509_cmp_time(X509_get0_notAfter(certificate), &now) < 0;
}

}  // namespace

Result<CertificateBundle> parseCertificates(std::string_view pemText, std::int64_t nowSeconds) {
  CertificateBundle bundle;
  std::size_t from = 0;
  for (;;) {
    bool endMissing = false;
    auto block = findPemBlock(pemText, "CERTIFICATE", from, endMissing);
    // Tested before the missing block, so that a block cut off midway is an error and not the
    // normal end of the text.
    if (endMissing) return fail(Error::MissingEndCertificateMarker);
    if (!block) return bundle;
    from = block->next;
    auto der = decodeBase64(block->body, kMaxCertificateDer);
    // NoSpaceLeft means the block exceeds kMaxCertificateDer; callers see it as a malformed
    // certificate.
    if (!der)
      return fail(der.error() == Error::NoSpaceLeft ? Error::MalformedCertificate : der.error());
    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
    // d2i_X509 moves p past what it parsed, so a p short of the end means trailing bytes after the
    // certificate.
    if (!certificate || p != reinterpret_cast<const unsigned char*>(der->data() + der->size())) {
      ERR_clear_error();
      return fail(Error::MalformedCertificate);
    }
    // If every certificate has expired, the result is an empty bundle and not an error.
    if (!expiredAt(certificate.get(), nowSeconds)) bundle.add(std::move(certificate));
  }
}

Result<CertificateBundle> readCertificateFile(std::string_view path, std::int64_t nowSeconds) {
  auto file = readFileBelow(path, kMaxCertificateFile);
  if (!file) return fail(file.error());
  return parseCertificates(file->text, nowSeconds);
}

}  // namespace korvane::tls
