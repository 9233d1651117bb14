/*
 * Decides whether a certificate covers a host by sorting the host into address or name and handing
 * it to the matching OpenSSL check.
 */
#include "tls/host_check.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <string>

namespace korvane::tls {

bool isIpLiteral(std::string_view host) {
  std::string text(host);
  unsigned char address[16];
  return ::inet_pton(AF_INET, text.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool certificateNamesHost(X509* certificate, std::string_view host) {
  // The C string conversions below would stop at a NUL and judge only the part before it.
  if (host.empty() || host.find('\0') != std::string_view::npos) return false;
  std::string text(host);
  if (isIpLiteral(host)) return X509_check_ip_asc(certificate, text.c_str(), 0) == 1;
  // A subjectAltName extension rules out the common name even when it holds no DNS entry.
  bool hasAltNames = X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1) >= 0;
  unsigned flags =
      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
      (hasAltNames ? X509_CHECK_FLAG_NEVER_CHECK_SUBJECT : X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT);
  return X509_check_host(certificate, text.data(), text.size(), flags, nullptr) == 1;
}

}  // namespace korvane::tls
