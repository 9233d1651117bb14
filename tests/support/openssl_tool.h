#pragma once
// The openssl command-line tool as a test peer: certificates made for one test run,
// and s_server / s_client running beside the test with their output collected.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
class OpensslProcess {
 public:
  OpensslProcess(const std::vector<std::string>& args,
                 const std::filesystem::path& workingDirectory);
  ~OpensslProcess();
  OpensslProcess(const OpensslProcess&) = delete;
  OpensslProcess& operator=(const OpensslProcess&) = delete;

  // Writes to the process's standard input.
  void write(std::string_view text);
  void closeInput();
  // Waits until the output holds `fragment`; false when the time ran out first or
  // the process ended without writing it.
  bool waitForOutput(std::string_view fragment,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string output() const;
  // The port of s_server's "ACCEPT 127.0.0.1:<port>" line; 0 when it did not come.
  std::uint16_t waitAcceptPort();
  // Ends the process at once (SIGKILL): its connections drop without a word.
  void kill();
  // The exit status once the process ended (-1 after a signal); nothing while it runs.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void collect(int fd);

  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable grew_;
  std::string output_;
  bool outputClosed_ = false;
  std::thread reader_;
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
