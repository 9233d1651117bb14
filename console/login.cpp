/*
 * Gets the password for a user name and logs in with it on an open connection. obtainCredentials
 * takes it from one source, the prompt or the environment variable, and login sends it in a single
 * frame and reads a single answer. Credentials can be moved but not copied, and it wipes the
 * password it holds on destruction and before a move assignment replaces it.
 */
#include "console/login.h"

#include <openssl/crypto.h>

#include "base/str_cat.h"
#include "console/console_log.h"
#include "wire/tesk_client.h"

namespace korvane::console {

namespace {

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

Result<void> sendAuth(ConsoleConnection& connection, const Credentials& credentials) {
  auto frame = wire::encodeAuthRequest(credentials.user, credentials.password);
  if (!frame)
    return fail(frame.error() == Error::PayloadTooLarge ? Error::ScriptTooLarge : frame.error());
  // The result is kept so that the encoded frame, which holds the password too, is wiped whether
  // or not the write worked.
  auto sent = connection.writeAll(*frame);
  wipe(*frame);
  return sent;
}

}  // namespace

Credentials::~Credentials() { wipe(password); }

Credentials::Credentials(Credentials&& other) noexcept
    : user(std::move(other.user)), password(std::move(other.password)) {
  other.password.clear();
}

Credentials& Credentials::operator=(Credentials&& other) noexcept {
  if (this != &other) {
    wipe(password);
    user = std::move(other.user);
    password = std::move(other.password);
    other.password.clear();
  }
  return *this;
}

Result<Credentials> obtainCredentials(cli::Io& io, const ConsoleEnvironment& env,
                                      std::string_view user) {
  if (io.inputIsTerminal() && env.readSecret) {
    std::optional<std::string> typed = env.readSecret(strCat("Password for ", user, ": "));
    // An empty string is still a password here; only a missing value is an error.
    if (typed) return Credentials(std::string(user), std::move(*typed));
    logError(io, "no password was typed");
    return fail(Error::PasswordRequired);
  }
  std::optional<std::string> variable = env.getEnv ? env.getEnv(kPasswordVariable) : std::nullopt;
  if (variable) return Credentials(std::string(user), std::move(*variable));
  logError(io, strCat("--user needs a password: standard input is not a terminal to type it "
                      "at, so set ",
                      kPasswordVariable));
  return fail(Error::PasswordRequired);
}

Result<void> login(ConsoleConnection& connection, const Credentials& credentials, ErrWriter& out) {
  // SASL PLAIN separates its fields with NUL bytes, so one inside the name would shift the
  // password's place.
  if (credentials.user.find('\0') != std::string::npos) return fail(Error::InvalidUsername);
  KORVANE_TRY_VOID(sendAuth(connection, credentials));
  auto refusal = wire::readAuthAnswer(connection);
  if (!refusal) return fail(refusal.error());
  // An answer without a refusal text means the login was accepted.
  if (!*refusal) return {};
  // A refused login ends the exchange at its error; nothing more is read.
  out.write("ERROR: ");
  out.writeRemote(**refusal);
  out.put('\n');
  out.flush();
  // A refusal whose name maps to no known Error is reported as Unauthorized.
  return fail(errorFromName(**refusal).value_or(Error::Unauthorized));
}

}  // namespace korvane::console
