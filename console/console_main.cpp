/*
 * Takes the program from its arguments to an exit status. The options come from a profile or from
 * flags, then the user and server uid flags are laid over them; the password is obtained, the
 * connection opened and the login made, in that order. One stream serves the login and then either
 * the single script or the loop, which takes over the stream, options and credentials. Each stage
 * reports its own failure and ends the run, so a later stage can rely on the earlier ones having
 * succeeded.
 */
#include "console/console_main.h"

#include <new>

#include "base/str_cat.h"
#include "cli/help.h"
#include "cli/parse.h"
#include "console/connection.h"
#include "console/console_log.h"
#include "console/console_output.h"
#include "console/login.h"
#include "console/profiles.h"
#include "console/query_exchange.h"
#include "console/repl.h"
#include "wire/socket_stream.h"

namespace korvane::console {
namespace {

// Reports and yields the exit status in one expression, so callers can return its result directly.
int failWith(cli::Io& io, Error error) {
  io.writeErr(strCat("error: ", errorName(error), "\n"));
  return cli::kExitFailure;
}

// Options from the flags: --remote, else --socket, else the default local socket.
// Nothing when the TLS flags are incomplete or the material cannot be loaded (the
// status to exit with is in `status`).
std::optional<ConnectOptions> optionsFromFlags(cli::Io& io, const cli::ParsedArgs& args,
                                               int& status) {
  ConnectOptions options;
  if (auto remote = cli::flagValue(args, "remote")) {
    options.target = std::string(*remote);
    auto ca = cli::flagValue(args, "tls-ca");
    auto cert = cli::flagValue(args, "tls-cert");
    auto key = cli::flagValue(args, "tls-key");
    // The count tells the three cases apart: 0 means no TLS material, 3 loads it, and 1 or 2, such
    // as a CA without a key, is refused rather than silently connecting without the material.
    int given = (ca ? 1 : 0) + (cert ? 1 : 0) + (key ? 1 : 0);
    if (given == 3) {
      auto material = loadMtlsMaterial(io, *ca, *cert, *key);
      if (!material) {
        status = failWith(io, material.error());
        return std::nullopt;
      }
      options.mtls = std::move(*material);
    } else if (given > 0) {
      logError(io, "--tls-ca, --tls-cert, and --tls-key must all be given together");
      status = failWith(io, Error::IncompleteTlsConfig);
      return std::nullopt;
    }
  } else {
    // Without --remote the TLS flags are ignored: a local socket has no TLS.
    options.target = std::string(cli::flagValue(args, "socket").value_or(kDefaultSocketPath));
  }
  // With flags there is no profile name to show, so messages use the target itself.
  options.label = options.target;
  // A missing --db becomes the empty name, which stands for the server's default database.
  options.db = std::string(cli::flagValue(args, "db").value_or(""));
  return options;
}

int run(cli::Io& io, std::span<const std::string> args, const ConsoleEnvironment& env) {
  auto parsed = cli::parseFlags(io, kProgramName, kVersionText, consoleCommandShape(), args);
  // The error value here is already an exit status, so it is returned as it is and does not go
  // through failWith.
  if (!parsed) return parsed.error();

  ConnectOptions options;
  if (auto profile = cli::flagValue(*parsed, "profile")) {
    // A profile supplies the whole connection; the other connection flags, --db
    // included, are ignored.
    auto loaded = loadProfile(io, env, *profile);
    if (!loaded) return failWith(io, loaded.error());
    options = std::move(*loaded);
  } else {
    // Set by optionsFromFlags before it returns nothing, so the starting value is not what a
    // failed build returns.
    int status = cli::kExitOk;
    auto built = optionsFromFlags(io, *parsed, status);
    if (!built) return status;
    options = std::move(*built);
  }

  // These two flags are applied after both branches, so they override what a profile supplies;
  // when absent, the profile's values stay.
  if (auto user = cli::flagValue(*parsed, "user")) options.user = std::string(*user);
  if (auto uid = cli::flagValue(*parsed, "server-uid")) {
    auto parsedUid = wire::parseServerUid(*uid);
    // A malformed uid stops the run before any password prompt or connection, even for a target
    // that is not a local socket.
    if (!parsedUid) {
      logError(io, strCat("invalid --server-uid '", *uid, "': a user id is decimal digits"));
      return failWith(io, parsedUid.error());
    }
    options.serverUid = *parsedUid;
  }

  // The password is asked for before connecting, so a slow typist does not keep an
  // idle connection open on the server.
  std::optional<Credentials> credentials;
  // An empty user skips this step and leaves `credentials` unset, which later skips the login too.
  if (!options.user.empty()) {
    auto obtained = obtainCredentials(io, env, options.user);
    if (!obtained) return failWith(io, obtained.error());
    credentials = std::move(*obtained);
  }

  auto connection = connectTarget(options);
  if (!connection) {
    logError(io,
             strCat("failed to connect to ", options.label, ": ", errorName(connection.error())));
    // The hint prints the target rather than the label, because the label may be just a profile
    // name and the user needs the socket's path.
    if (connection.error() == Error::UntrustedSocketOwner) {
      logError(io, strCat("the process listening on ", options.target,
                          " runs as another user; nothing was sent. If it is the server, "
                          "name its account with --server-uid <uid>"));
    }
    return cli::kExitFailure;
  }
  if (credentials) {
    ErrWriter out(io);
    auto loggedIn = login(**connection, *credentials, out);
    // The writer buffers while logError writes straight to `io`, so flushing first keeps the
    // login's output ahead of the error line.
    out.flush();
    if (!loggedIn) {
      logError(io, strCat("login as '", options.user, "' failed: ", errorName(loggedIn.error())));
      return cli::kExitFailure;
    }
  }

  // Without a script the loop takes ownership of the connection, and its result is the exit
  // status. The moved-from locals must not be used after this call.
  if (parsed->positionals.empty()) {
    return runRepl(io, env, std::move(*connection), std::move(options), std::move(credentials));
  }
  ErrWriter out(io);
  // The script runs on the connection that was just logged in, against the database from the
  // options.
  auto result = runQuery(**connection, options.db, parsed->positionals.front(), out);
  // Flushed before the result is checked, so output received before a failure is still shown, and
  // shown ahead of the error.
  out.flush();
  if (!result) {
    logError(io, strCat("script execution failed: ", errorName(result.error())));
    return cli::kExitFailure;
  }
  return cli::kExitOk;
}

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid. The flag names are the same texts that run and optionsFromFlags look up; renaming one
// here alone would break its lookup.
const cli::CommandShape& consoleCommandShape() {
  static const cli::CommandShape shape{
      .name = "",
      .description = "tesk: interactive Gremlin REPL and one-shot script runner",
      .flags =
          {
              {.name = "socket",
               .value_name = "path",
               .help = "Unix domain socket (default: /tmp/korvanedb.sock)"},
              {.name = "remote",
               .value_name = "addr",
               .help = "tcp://host:port, ws://host:port[/path] or wss://host:port[/path] "
                       "instead of a local socket"},
              {.name = "tls-ca",
               .value_name = "file",
               .help = "CA certificate for mTLS (give --tls-ca, --tls-cert and --tls-key "
                       "together)"},
              {.name = "tls-cert", .value_name = "file", .help = "Client certificate for mTLS"},
              {.name = "tls-key", .value_name = "file", .help = "Client private key for mTLS"},
              {.name = "db",
               .value_name = "name",
               .help = "Target database (default: the server's default)",
               .short_letter = 'd'},
              {.name = "profile",
               .value_name = "name",
               .help = "Use a named entry from ~/.korvane/console.yaml"},
              {.name = "user",
               .value_name = "name",
               .help = "Log in as this user (asks for the password on a terminal)"},
              {.name = "server-uid",
               .value_name = "uid",
               .help = "Also trust a local socket whose server runs as this user id "
                       "(default: only your own user and root)"},
          },
      .arguments = {{.name = "script",
                     .help = "Gremlin script to run non-interactively and exit",
                     .required = false}},
      .examples = {"tesk --db mydb \"g.V().count()\"",
                   "tesk --remote tcp://127.0.0.1:8080 --db mydb", "tesk --user ann"},
      .environment = {{"KORVANEDB_PASSWORD",
                       "password for --user when standard input is not a terminal"}},
      .footer =
          "Inside the REPL: \\q quit, \\use <db> switch database, \\connect <profile> "
          "switch server, \\? help.",
      .has_version = true,
  };
  return shape;
}

// Running out of memory anywhere in `run` becomes an ordinary reported failure. Other exception
// types are not caught here and pass to the caller.
int consoleMain(cli::Io& io, std::span<const std::string> args, const ConsoleEnvironment& env) {
  try {
    return run(io, args, env);
  } catch (const std::bad_alloc&) {
    return failWith(io, Error::OutOfMemory);
  }
}

}  // namespace korvane::console
