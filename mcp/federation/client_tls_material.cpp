/*
 * Fills the caller's struct in stages, CA bundle first and then chain with key, so that a repeated
 * call retries just the stages that left nothing behind.
 */
#include "mcp/federation/client_tls_material.h"

#include <ctime>

namespace korvane::mcp::federation {
namespace {

std::string inFolder(const std::string& folder, std::string_view file) {
  std::string path = folder;
  // "certs" and "certs/" both give "certs/mcp_client.key"; an empty folder gives the bare file
  // name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += file;
  return path;
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

void loadClientTlsMaterial(const std::string& folder, ClientTlsMaterial& material) {
  if (!material.ca) {
    auto bundle = tls::readCertificateFile(inFolder(folder, kCaBundleFile), nowSeconds());
    if (!bundle) {
      material.caError = bundle.error();
      return;
    }
    material.ca = std::move(*bundle);
    material.caError.reset();
  }
  if (material.identity) return;

  auto chain = tls::readCertificateFile(inFolder(folder, kOwnChainFile), nowSeconds());
  if (!chain) return;
  auto key = tls::readPrivateKeyFile(inFolder(folder, kOwnKeyFile));
  if (!key) return;
  // Chain and key are stored together or not at all. Only the key member is moved out, so the flag
  // is still readable below.
  material.identity = tls::CertKeyPair{std::move(*chain), std::move(key->key)};
  material.keyReadableByOthers = key->readableByOthers;
}

}  // namespace korvane::mcp::federation
