#pragma once
// A small PKI for the benchmarks that run TLS: a P-256 CA and a "server" and a
// "client" certificate it signed (both naming localhost and 127.0.0.1), made with the
// openssl program in a folder, and their loading.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "tls/certificate_bundle.h"
#include "tls/private_key.h"
#include "tls/tls_context.h"

namespace korvane::bench {

inline void runOpenssl(const std::filesystem::path& folder, const std::string& arguments) {
  const std::string command =
      "cd '" + folder.string() + "' && openssl " + arguments + " >/dev/null 2>&1";
  checkOrExit("certificates", std::system(command.c_str()) == 0, arguments.c_str());
}

// ca.pem/ca.key, server.pem/server.key and client.pem/client.key in `folder`.
inline void makeBenchCertificates(const std::filesystem::path& folder) {
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  runOpenssl(folder, "req -x509 " + key +
                         " -keyout ca.key -out ca.pem -days 2 -subj /CN=ca -addext "
                         "basicConstraints=critical,CA:TRUE");
  for (std::string name : {"server", "client"}) {
    runOpenssl(folder, "req -new " + key + " -keyout " + name + ".key -out " + name +
                           ".csr -subj /CN=" + name);
    const std::string ext = name + ".ext";
    const std::string write =
        "cd '" + folder.string() + "' && echo subjectAltName=DNS:localhost,IP:127.0.0.1 > " + ext;
    checkOrExit("certificates", std::system(write.c_str()) == 0, "write the extension file");
    runOpenssl(folder, "x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -set_serial 1" +
                           " -days 2 -extfile " + ext + " -out " + name + ".pem");
  }
}

// The certificate chain and key of `name` (made by makeBenchCertificates).
inline tls::CertKeyPair loadBenchPair(const std::filesystem::path& folder,
                                      const std::string& name) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string base = (folder / name).string();
  auto chain = tls::readCertificateFile(base + ".pem", now);
  auto key = tls::readPrivateKeyFile(base + ".key");
  checkOrExit("certificates", chain && key, "load certificate and key");
  tls::CertKeyPair pair;
  pair.chain = std::move(*chain);
  pair.key = std::move(key->key);
  return pair;
}

}  // namespace korvane::bench
