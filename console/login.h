#pragma once
// Logging in: `tesk --user <name>` (or a profile's `user:` key) sends the native
// protocol's `auth` frame (SASL PLAIN) right after connecting, before any query, and
// again after every reconnect. The user is checked against the server's own database,
// whose accounts hold on every database of that server.
//
// The password comes from a prompt that does not echo when standard input is a
// terminal, and otherwise from the environment variable KORVANEDB_PASSWORD. It is
// never written anywhere: not to the history, not to the terminal, not to a log; the
// console wipes its copies once they are sent.

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/io.h"
#include "console/connection.h"
#include "console/console_environment.h"
#include "console/console_output.h"

namespace korvane::console {

inline constexpr std::string_view kPasswordVariable = "KORVANEDB_PASSWORD";

// A user name with its password; the password is wiped when the value goes.
struct Credentials {
  Credentials() = default;
  Credentials(std::string user, std::string password)
      : user(std::move(user)), password(std::move(password)) {}
  ~Credentials();
  Credentials(Credentials&& other) noexcept;
  Credentials& operator=(Credentials&& other) noexcept;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  std::string user;
  std::string password;
};

// The password of `user`: typed at the prompt "Password for <user>: " when standard
// input is a terminal, else the value of KORVANEDB_PASSWORD. PasswordRequired, after
// a line saying why, when neither gives one (end of input at the prompt, no terminal
// and no variable).
Result<Credentials> obtainCredentials(cli::Io& io, const ConsoleEnvironment& env,
                                      std::string_view user);

// Sends the auth frame and reads the answer. Success: the server's empty result and
// end. A refusal prints the server's error as "ERROR: <name>" on `out` and returns
// that error (Unauthorized, or the server's own failure); the connection should then
// be closed. InvalidUsername for a name holding a NUL byte (nothing is sent); a
// transport or framing error as runQuery reports them.
Result<void> login(ConsoleConnection& connection, const Credentials& credentials, ErrWriter& out);

}  // namespace korvane::console
