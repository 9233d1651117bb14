#pragma once
// Whether a server certificate names the host a client dialled.

#include <openssl/x509.h>

#include <string_view>

namespace korvane::tls {

// True when `host` is an IPv4 or IPv6 literal.
bool isIpLiteral(std::string_view host);

// An IP literal matches only an iPAddress entry of the subjectAltName extension. A
// name matches a dNSName entry of that extension when the certificate has one, else
// the subject's common name; ASCII case is ignored, and "*." stands for exactly the
// whole leftmost label. An empty host matches nothing.
bool certificateNamesHost(X509* certificate, std::string_view host);

}  // namespace korvane::tls
