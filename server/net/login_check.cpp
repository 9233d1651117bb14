#include "server/net/login_check.h"

#include <openssl/crypto.h>

#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "engine/storage/database_name.h"
#include "engine/storage/registry.h"

namespace korvane::server::net {

std::optional<SaslPlainCredentials> parseSaslPlain(std::string_view payload) {
  if (payload.empty() || payload[0] != '\0') return std::nullopt;
  const std::size_t second = payload.find('\0', 1);
  if (second == std::string_view::npos) return std::nullopt;
  return SaslPlainCredentials{payload.substr(1, second - 1), payload.substr(second + 1)};
}

Result<std::optional<CapabilityMask>> verifyLogin(storage::Registry& registry,
                                                  std::string_view database,
                                                  const SaslPlainCredentials& credentials) {
  auto exists = databaseExists(registry, database);
  if (!exists) return fail(exists.error());
  if (!*exists) return std::optional<CapabilityMask>();
  auto store = registry.getStore(registry.folderFor(database));
  if (!store) return fail(store.error());
  return (*store)->verifyUser(credentials.user, credentials.password);
}

namespace {

// A check under way at the throttle, settled on every path: as the caller says, or
// as nothing decided when it returns early.
class CheckTurn {
 public:
  CheckTurn(LoginThrottle* throttle, LoginAttempt attempt, ConnectionLogins& logins)
      : throttle_(throttle), attempt_(std::move(attempt)), logins_(logins) {}
  CheckTurn(const CheckTurn&) = delete;
  CheckTurn& operator=(const CheckTurn&) = delete;
  ~CheckTurn() { (void)settle(false); }

  // Whether the connection must close (a failure, and too many on it).
  bool settle(bool failed) {
    if (throttle_ == nullptr) return false;
    LoginThrottle* throttle = std::exchange(throttle_, nullptr);
    return throttle->settle(attempt_, logins_, failed, LoginClock::now());
  }

 private:
  LoginThrottle* throttle_;
  LoginAttempt attempt_;
  ConnectionLogins& logins_;
};

// Whether `presented` is the token. Only the token's length, which is no secret (every
// token file holds as many hex digits), decides anything before the bytes are
// compared in constant time.
bool tokenMatches(const std::string& token, std::string_view presented) {
  return !token.empty() && presented.size() == token.size() &&
         CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace

LoginOutcome checkLogin(const tesk::TeskServerContext& context, LoginCounter counter,
                        const LoginDoor& door, std::string_view database,
                        const SaslPlainCredentials* credentials, bool askDefaultToo) {
  LoginOutcome outcome;
  // The wait comes before the check: what a guesser learns is the check, whenever
  // its verdict is sent, so a verdict is sent as soon as its check is done.
  std::optional<CheckTurn> turn;
  if (LoginThrottle* throttle = context.loginThrottle) {
    std::string account(database);
    if (credentials != nullptr) {
      account.push_back('\0');
      account.append(credentials->user);
    }
    LoginAttempt attempt =
        throttle->arrive(counter.peer, account, counter.logins, LoginClock::now());
    if (!throttle->waitTurn(attempt, context.engineShutdown)) {
      outcome.verdict = LoginOutcome::Verdict::kFailed;
      outcome.error = Error::ShuttingDown;
      return outcome;
    }
    turn.emplace(throttle, std::move(attempt), counter.logins);
  }

  std::optional<CapabilityMask> granted;
  std::string_view grantedBy = database;
  if (credentials != nullptr && context.accessToken && credentials->user == kAccessTokenUser) {
    // The token holds where the open server's local peers held their rights: on every
    // database, the server itself included.
    if (tokenMatches(*context.accessToken, credentials->password)) {
      granted = storage::kCapabilityAdmin;
      grantedBy = context.defaultDatabase;
    }
  } else if (credentials != nullptr && storage::checkDatabaseName(database)) {
    Result<std::optional<CapabilityMask>> verdict =
        context.registry != nullptr
            ? verifyLogin(*context.registry, database, *credentials)
            : Result<std::optional<CapabilityMask>>(fail(Error::RegistryMissing));
    if (verdict && !verdict->has_value() && askDefaultToo && database != context.defaultDatabase) {
      grantedBy = context.defaultDatabase;
      verdict = verifyLogin(*context.registry, grantedBy, *credentials);
    }
    if (!verdict) {
      log::warn(door.scope, door.name, " could not read the user table: error.",
                errorName(verdict.error()));
      outcome.verdict = LoginOutcome::Verdict::kFailed;
      outcome.error = verdict.error();
      return outcome;
    }
    granted = *verdict;
  }
  if (granted) {
    outcome.verdict = LoginOutcome::Verdict::kGranted;
    outcome.auth = loginAuth(*granted, grantedBy, context.defaultDatabase);
    return outcome;
  }
  outcome.verdict = LoginOutcome::Verdict::kRefused;
  if (turn && turn->settle(true)) {
    log::warn(door.scope, door.name, ": ", counter.logins.failures,
              " failed logins on one connection, closing it");
    outcome.verdict = LoginOutcome::Verdict::kRefusedClose;
  }
  return outcome;
}

}  // namespace korvane::server::net
