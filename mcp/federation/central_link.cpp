/*
 * Sets up the link to a central server: picks TLS or plain TCP from the certificate material at
 * hand, then proves the choice with one test call. The transport has to be settled on the endpoint
 * before the test, since the test uses that endpoint. An endpoint reaches the caller only when
 * both steps succeed, and failures are logged here as well as returned.
 */
#include "mcp/federation/central_link.h"

#include "base/log.h"
#include "mcp/federation/central_address.h"
#include "mcp/federation/federation_client.h"

namespace korvane::mcp::federation {
namespace {

constexpr std::string_view kScope = "mcp";
constexpr std::string_view kScheme = "tcp://";

// Whether the address names a loopback host; false for what does not parse (the test
// connection then reports it).
bool onThisMachine(std::string_view address) {
  // The address must already be known to start with the scheme, because substr throws when the
  // start lies past the end. chooseTransport checks this first.
  auto parsed = parseCentralAddress(address.substr(kScheme.size()));
  return parsed && isLoopbackAddress(*parsed);
}

// Chooses how calls travel; fills endpoint.tls or leaves the link plain.
Result<void> chooseTransport(CentralEndpoint& endpoint, const ClientTlsMaterial& material,
                             const std::string& folder) {
  const std::string& address = endpoint.address;
  if (!address.starts_with(kScheme)) return {};  // the test connection refuses it
  // A missing bundle is let through, since a plain loopback link needs none. Any other CA error
  // stops the start, even when there is no client identity and the link would have been plain.
  if (material.caError && *material.caError != Error::FileNotFound) {
    log::error(kScope, "--central: the CA bundle ", folder, "/", kCaBundleFile,
               " cannot be used: error.", errorName(*material.caError));
    return fail(Error::CaBundleUnreadable);
  }
  if (!material.identity) {
    // An address that does not parse counts as not loopback, so without an identity it is refused
    // here.
    if (!onThisMachine(address)) {
      log::error(kScope, "--central ", address, ": a link beyond this machine needs mTLS; put ",
                 kOwnChainFile, ", ", kOwnKeyFile, " and ", kCaBundleFile,
                 " in the certificate folder");
      return fail(Error::CentralRequiresMtls);
    }
    log::warn(kScope,
              "--central tcp:// connecting without mTLS (no client cert available) -- this "
              "connection is plaintext and unauthenticated");
    return {};
  }
  // An empty bundle is refused before a context is made from it, as no server certificate could be
  // checked against it.
  if (material.ca->empty()) {
    log::error(kScope, "--central: the CA bundle ", folder, "/", kCaBundleFile,
               " holds no valid certificate; the central server could not be trusted");
    return fail(Error::CaBundleEmpty);
  }
  // This only warns; the key is still used.
  if (material.keyReadableByOthers) {
    log::warn(kScope, "private key file ", folder, "/", kOwnKeyFile,
              " can be read by other users; make it private with chmod 600");
  }
  auto context = tls::TlsClientContext::create(*material.ca, &*material.identity);
  if (!context) {
    log::error(kScope, "--central: the mTLS assets in ", folder, " cannot be used: error.",
               errorName(context.error()));
    return fail(context.error());
  }
  (*context)->handshakeTimeout = endpoint.callTimeout;
  // The handshake timeout is set before this move, which gives the context to the endpoint; a set
  // tls member is what marks the link as TLS.
  endpoint.tls = std::move(*context);
  return {};
}

}  // namespace

Result<std::unique_ptr<CentralEndpoint>> startCentralLink(const std::string& address,
                                                          const ClientTlsMaterial& material,
                                                          const std::string& folder) {
  auto endpoint = std::make_unique<CentralEndpoint>();
  endpoint->address = address;
  // A refused transport returns from here, so no connection is tried with it.
  KORVANE_TRY_VOID(chooseTransport(*endpoint, material, folder));
  if (auto tested = testCentralLink(*endpoint); !tested) {
    log::error(kScope, "Central KB connection test failed: error.", errorName(tested.error()));
    return fail(tested.error());
  }
  log::info(kScope, "Central KB connected: ", address);
  return endpoint;
}

}  // namespace korvane::mcp::federation
