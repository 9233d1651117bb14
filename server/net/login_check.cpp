#include "server/net/login_check.h"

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

LoginOutcome checkLogin(const tesk::TeskServerContext& context, LoginCounter counter,
                        const LoginDoor& door, std::string_view database,
                        const SaslPlainCredentials* credentials, bool askDefaultToo) {
  LoginOutcome outcome;
  // The wait comes before the check, so no verdict arrives sooner than it allows.
  if (context.loginThrottle != nullptr) {
    const LoginTime slot =
        context.loginThrottle->reserve(counter.peer, counter.logins, LoginClock::now());
    if (!sleepUntil(slot, context.engineShutdown)) {
      outcome.verdict = LoginOutcome::Verdict::kFailed;
      outcome.error = Error::ShuttingDown;
      return outcome;
    }
  }

  std::optional<CapabilityMask> granted;
  std::string_view grantedBy = database;
  if (credentials != nullptr && storage::checkDatabaseName(database)) {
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
  if (context.loginThrottle != nullptr &&
      context.loginThrottle->failed(counter.peer, counter.logins, LoginClock::now())) {
    log::warn(door.scope, door.name, ": ", counter.logins.failures,
              " failed logins on one connection, closing it");
    outcome.verdict = LoginOutcome::Verdict::kRefusedClose;
  }
  return outcome;
}

}  // namespace korvane::server::net
