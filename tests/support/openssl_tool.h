#pragma once
// The openssl command-line tool as a test peer: certificates made for one test run,
// and s_server / s_client running beside the test with their output collected.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane::testing {

// The openssl program on PATH; empty when there is none.
std::filesystem::path opensslProgram();

// Runs openssl to its end in `workingDirectory`; throws std::runtime_error with its
// output when it fails.
void runOpenssl(const std::vector<std::string>& args,
                const std::filesystem::path& workingDirectory);

// One openssl process (s_server, s_client) running in the background, standard
// output and error collected together. Killed when destroyed.
class OpensslProcess : public ChildProcess {
 public:
  OpensslProcess(const std::vector<std::string>& args,
                 const std::filesystem::path& workingDirectory);

  // The port of s_server's "ACCEPT 127.0.0.1:<port>" line; 0 when it did not come.
  std::uint16_t waitAcceptPort();
};

// Certificates for TLS tests, made with `openssl req` and `openssl x509` in a folder
// of their own (nothing is kept after the test binary ends), each the first time it
// is asked for. Every file name is a path in that folder; each key sits beside its
// certificate as "<name>.key".
//
//   ca             the trusted CA (P-256)
//   server         P-256, signed by ca, SAN DNS:localhost, IP:127.0.0.1, IP:::1
//   server-rsa     RSA 2048, otherwise as server
//   client         P-256, signed by ca, CN client (no SAN)
//   expired-server server's names, signed by ca, validity already over
//   expired-client as client, validity already over
//   other-ca       a CA nobody trusts
//   untrusted      server's names, signed by other-ca
//   dns-only       SAN DNS:db.example only
//   ip-only        SAN IP:127.0.0.1 only, CN localhost
class TestPki {
 public:
  // The one set of a test binary, made on first use.
  static const TestPki& shared();

  std::string cert(std::string_view name) const;
  std::string key(std::string_view name) const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  struct Recipe {
    std::string issuer;  // empty: a self-signed CA
    std::vector<std::string> keyArgs;
    std::string subject;
    std::string extensions;  // lines of an x509 extension file
    int days;                // negative: already expired
  };

  TestPki() = default;
  // Makes `name` (and its issuer) unless it exists.
  void ensure(const std::string& name) const;
  void make(const std::string& name, const Recipe& recipe) const;

  TempDir dir_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> made_;
};

// The key arguments of a P-256 key and of an RSA key of `bits`.
std::vector<std::string> p256Key();
std::vector<std::string> rsaKey(int bits);

}  // namespace korvane::testing
