#pragma once
// The TLS material korvanedb-mcp uses for its links to other machines, read once at
// start-up from the certificate folder:
//
//   "ostrel-ca.crt"   the CA bundle the other side's certificate must chain to
//   "mcp_client.crt"  the own chain, leaf first: the client certificate of the
//                     federation client and the server certificate of --public
//   "mcp_client.key"  its private key (PEM PKCS#8 or SEC 1; tls/private_key.h)
//
// Loading never fails: a part that cannot be read stays absent, and without the CA
// bundle the own chain and key are not read at all. What an absent part means is for
// the users of the material to decide; so that a damaged trust store is never
// mistaken for a missing one, the loader keeps why the CA bundle failed.

#include <optional>
#include <string>

#include "base/error.h"
#include "tls/certificate_bundle.h"
#include "tls/private_key.h"

namespace korvane::mcp::federation {

inline constexpr std::string_view kCaBundleFile = "ostrel-ca.crt";
inline constexpr std::string_view kOwnChainFile = "mcp_client.crt";
inline constexpr std::string_view kOwnKeyFile = "mcp_client.key";

struct ClientTlsMaterial {
  // The trust anchors; present but empty when every certificate of the file had
  // expired or the file held none.
  std::optional<tls::CertificateBundle> ca;
  // Why the CA bundle is absent (FileNotFound when the file is simply not there).
  std::optional<Error> caError;
  // The own chain and key; the chain may be empty.
  std::optional<tls::CertKeyPair> identity;
  // Other users may read the key file.
  bool keyReadableByOthers = false;
};

// Fills what is still absent in `material` from `folder` (used as given), with
// certificates whose validity ended before now left out. A part already present is
// not read again.
void loadClientTlsMaterial(const std::string& folder, ClientTlsMaterial& material);

}  // namespace korvane::mcp::federation
