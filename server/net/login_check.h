#pragma once
// The one road a password takes, whichever door it came through (TESK `auth`, SASL
// over WebSocket, the JSON-line `auth`): the login throttle's wait before the check
// (login_throttle.h), the check against one database's user table and the count of a
// failure. Each door writes its own success and failure lines; this writes only why
// a connection is closed and why a user table could not be read. Passwords and their
// lengths never reach a log.
//
// A granted login is the connection's authority record (auth_gate.h): the
// capabilities, and the database whose user table checked them, which every later
// request of the connection reads.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/login_throttle.h"
#include "server/net/auth_gate.h"
#include "server/tesk/tesk_connection.h"

namespace korvane::server::net {

// The user name that presents a server's access token (TeskServerContext::accessToken)
// as its password. No user table is asked for it while the server has a token.
inline constexpr std::string_view kAccessTokenUser = "token";

// SASL PLAIN credentials with an empty authorization identity: 00 user 00 password.
struct SaslPlainCredentials {
  std::string_view user;
  std::string_view password;
};
std::optional<SaslPlainCredentials> parseSaslPlain(std::string_view payload);

// The user's mask when the credentials hold in `database`'s user table, none when
// they do not (a database that does not exist has no users and is not created); an
// error when the table could not be read (never taken for "no such user").
Result<std::optional<CapabilityMask>> verifyLogin(storage::Registry& registry,
                                                  std::string_view database,
                                                  const SaslPlainCredentials& credentials);

// Where failed logins of one connection count: whom they count against (empty:
// the connection alone) and the connection's own record.
struct LoginCounter {
  std::string_view peer;
  ConnectionLogins& logins;
};

// Which door a login came through, for its log lines: the scope and the words that
// begin them ("TESK auth").
struct LoginDoor {
  std::string_view scope;
  std::string_view name;
};

struct LoginOutcome {
  enum class Verdict : std::uint8_t {
    kGranted,
    kRefused,
    // Refused, and the connection has failed too often: it must close.
    kRefusedClose,
    // The user table could not be read (`error`), or the server is stopping
    // (ShuttingDown): nothing was decided and nothing counted.
    kFailed,
  };
  Verdict verdict = Verdict::kRefused;
  // kGranted: the new authority of the connection.
  ConnectionAuth auth{};
  Error error = Error::Unauthorized;
};

// Checks `credentials` (null: the request carried none readable, which counts as a
// failure) against `database`'s user table, or, for kAccessTokenUser on a server
// with an access token, against the token (in constant time; every right on every
// database). With `askDefaultToo`, a user that
// `database` does not know is looked up in the server's default database as well,
// whose accounts hold on every database.
LoginOutcome checkLogin(const tesk::TeskServerContext& context, LoginCounter counter,
                        const LoginDoor& door, std::string_view database,
                        const SaslPlainCredentials* credentials, bool askDefaultToo = false);

}  // namespace korvane::server::net
