/*
 * Loads the CA certificates, then the client chain, then its private key, and joins them into one
 * TLS context. The first step that fails ends the load with its error, so a caller gets complete
 * material or none.
 */
#include "console/connect_options.h"

#include <ctime>

#include "base/str_cat.h"
#include "console/console_log.h"
#include "tls/certificate_bundle.h"
#include "tls/private_key.h"

namespace korvane::console {

Result<MtlsMaterial> loadMtlsMaterial(cli::Io& io, std::string_view caPath,
                                      std::string_view certPath, std::string_view keyPath) {
  // Both certificate files are judged against this one instant.
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  auto caBundle = tls::readCertificateFile(caPath, now);
  if (!caBundle) return fail(caBundle.error());
  tls::CertKeyPair pair;
  auto chain = tls::readCertificateFile(certPath, now);
  if (!chain) return fail(chain.error());
  pair.chain = std::move(*chain);
  auto key = tls::readPrivateKeyFile(keyPath);
  if (!key) return fail(key.error());
  // Loose permissions only warn; the load goes on with the key.
  if (key->readableByOthers) {
    logWarning(io, strCat("private key file ", keyPath,
                          " can be read by other users; make it private with chmod 600"));
  }
  pair.key = std::move(key->key);
  auto context = tls::TlsClientContext::create(*caBundle, &pair);
  if (!context) return fail(context.error());
  return MtlsMaterial{std::move(*context)};
}

}  // namespace korvane::console
