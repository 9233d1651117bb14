#pragma once
// The start of a --central run: decide how the link to the central server is made
// (mutual TLS with the client TLS material, or plain TCP on this machine only) and
// test it once.

#include <memory>
#include <string>

#include "base/error.h"
#include "mcp/central_endpoint.h"
#include "mcp/federation/client_tls_material.h"

namespace korvane::mcp::federation {

// Builds the endpoint for `address` (the --central text) and tests the link with one
// request (testCentralLink), logging the outcome ("Central KB connected: <address>", or "Central KB
// connection test failed: error.<Name>").
//
// With the own certificate and key, every call runs over TLS, checked against the CA
// bundle and the address's host. Without them the link is plain TCP, allowed only to
// a loopback address (with a warning that it is plaintext and unauthenticated).
// `folder` is the certificate folder (for the log lines), empty when there is none.
// Errors: CaBundleUnreadable (the CA file exists but cannot be read or parsed),
// CaBundleEmpty (it holds no valid certificate), CentralRequiresMtls (plain TCP to a
// host beyond this machine), the TLS context's errors (CertificateKeyMismatch, ...),
// and those of testCentralLink.
Result<std::unique_ptr<CentralEndpoint>> startCentralLink(const std::string& address,
                                                          const ClientTlsMaterial& material,
                                                          const std::string& folder);

}  // namespace korvane::mcp::federation
