#pragma once
// A set of X.509 certificates: the trust anchors a peer's chain must reach, or an
// own certificate chain (leaf first, in the order it is sent).

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tls/openssl_ptr.h"

namespace korvane::tls {

class CertificateBundle {
 public:
  CertificateBundle() = default;
  CertificateBundle(CertificateBundle&&) = default;
  CertificateBundle& operator=(CertificateBundle&&) = default;

  void add(X509Ptr certificate) { certificates_.push_back(std::move(certificate)); }
  std::size_t size() const { return certificates_.size(); }
  bool empty() const { return certificates_.empty(); }
  X509* at(std::size_t index) const { return certificates_[index].get(); }

 private:
  std::vector<X509Ptr> certificates_;
};

// Certificate files larger than this are refused with StreamTooLong.
inline constexpr std::size_t kMaxCertificateFile = 16u * 1024 * 1024;

// The certificates of the CERTIFICATE blocks of PEM text, in file order; text
// outside the blocks is ignored. A certificate whose validity ended before
// `nowSeconds` (seconds since the Unix epoch) is left out. Errors:
// MissingEndCertificateMarker, InvalidCharacter, InvalidPadding, MalformedCertificate
// (a block that is not one DER certificate).
Result<CertificateBundle> parseCertificates(std::string_view pemText, std::int64_t nowSeconds);

// parseCertificates over a file, plus the file's own errors (FileNotFound,
// AccessDenied, IsDir, InputOutput, StreamTooLong).
Result<CertificateBundle> readCertificateFile(std::string_view path, std::int64_t nowSeconds);

}  // namespace korvane::tls
