#include "support/openssl_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/program_runner.h"

namespace korvane::testing {
std::filesystem::path opensslProgram() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / "openssl";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

void runOpenssl(const std::vector<std::string>& args,
                const std::filesystem::path& workingDirectory) {
  ProgramRun run = runProgram(opensslProgram(), args, {.workingDirectory = workingDirectory});
  if (run.status != 0) {
    std::string line;
    for (const auto& arg : args) line += " " + arg;
    throw std::runtime_error("openssl" + line + " failed: " + run.err + run.out);
  }
}

OpensslProcess::OpensslProcess(const std::vector<std::string>& args,
                               const std::filesystem::path& workingDirectory)
    : ChildProcess(opensslProgram(), args, {.workingDirectory = workingDirectory},
                   Collect::kOutputAndError, true) {}

std::uint16_t OpensslProcess::waitAcceptPort() {
  constexpr std::string_view kAccept = "ACCEPT 127.0.0.1:";
  if (!waitForOutput(kAccept)) return 0;
  std::string text = output();
  std::size_t at = text.find(kAccept) + kAccept.size();
  return static_cast<std::uint16_t>(std::atoi(text.c_str() + at));
}

std::vector<std::string> p256Key() {
  return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};
}

std::vector<std::string> rsaKey(int bits) { return {"-newkey", "rsa:" + std::to_string(bits)}; }

const TestPki& TestPki::shared() {
  static const TestPki pki;
  return pki;
}

std::string TestPki::cert(std::string_view name) const {
  ensure(std::string(name));
  return (dir_.path() / (std::string(name) + ".pem")).string();
}

std::string TestPki::key(std::string_view name) const {
  ensure(std::string(name));
  return (dir_.path() / (std::string(name) + ".key")).string();
}

void TestPki::ensure(const std::string& name) const {
  static const std::string serverNames = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1";
  static const std::string ca = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign";
  static const std::string leaf = "basicConstraints=CA:FALSE";
  static const std::vector<std::pair<std::string, Recipe>> recipes = {
      {"ca", {"", p256Key(), "/CN=KorvaneDB Test CA", ca, 30}},
      {"other-ca", {"", p256Key(), "/CN=Other CA", ca, 30}},
      {"server", {"ca", p256Key(), "/CN=server", serverNames, 30}},
      {"server-rsa", {"ca", rsaKey(2048), "/CN=server", serverNames, 30}},
      {"client", {"ca", p256Key(), "/CN=client", leaf, 30}},
      {"expired-server", {"ca", p256Key(), "/CN=server", serverNames, -1}},
      {"expired-client", {"ca", p256Key(), "/CN=client", leaf, -1}},
      {"untrusted", {"other-ca", p256Key(), "/CN=server", serverNames, 30}},
      {"dns-only", {"ca", p256Key(), "/CN=localhost", "subjectAltName=DNS:db.example", 30}},
      {"ip-only", {"ca", p256Key(), "/CN=localhost", "subjectAltName=IP:127.0.0.1", 30}},
  };
  std::lock_guard lock(mutex_);
  std::vector<std::string> wanted = {name};
  while (!wanted.empty()) {
    std::string next = wanted.back();
    bool known = false;
    for (const auto& [recipeName, recipe] : recipes) {
      if (recipeName != next) continue;
      known = true;
      if (std::find(made_.begin(), made_.end(), next) != made_.end()) {
        wanted.pop_back();
      } else if (!recipe.issuer.empty() &&
                 std::find(made_.begin(), made_.end(), recipe.issuer) == made_.end()) {
        wanted.push_back(recipe.issuer);
      } else {
        make(next, recipe);
        made_.push_back(next);
        wanted.pop_back();
      }
      break;
    }
    if (!known) throw std::runtime_error("no test certificate named " + next);
  }
}

void TestPki::make(const std::string& name, const Recipe& recipe) const {
  const std::filesystem::path& dir = dir_.path();
  std::string keyFile = (dir / (name + ".key")).string();
  std::string certFile = (dir / (name + ".pem")).string();
  std::string extFile = (dir / (name + ".ext")).string();
  std::vector<std::string> request = {"req",   "-new",  "-nodes",      "-keyout",
                                      keyFile, "-subj", recipe.subject};
  request.insert(request.end(), recipe.keyArgs.begin(), recipe.keyArgs.end());
  if (recipe.issuer.empty()) {
    std::ofstream(extFile) << "[req]\ndistinguished_name=dn\n[dn]\n[v3]\n"
                           << recipe.extensions << "\n";
    request.insert(request.end(), {"-x509", "-days", std::to_string(recipe.days), "-out", certFile,
                                   "-extensions", "v3", "-config", extFile});
    runOpenssl(request, dir);
  } else {
    std::ofstream(extFile) << recipe.extensions << "\n";
    std::string csr = (dir / (name + ".csr")).string();
    request.insert(request.end(), {"-out", csr});
    runOpenssl(request, dir);
    std::string issuer = (dir / recipe.issuer).string();
    runOpenssl({"x509", "-req", "-in", csr, "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                "-set_serial", std::to_string(made_.size() + 1), "-days",
                std::to_string(recipe.days), "-extfile", extFile, "-out", certFile},
               dir);
  }
  std::filesystem::permissions(
      keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace korvane::testing
