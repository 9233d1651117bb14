/*
 * Takes one administrative command from raw arguments to an exit code. Lone help and version
 * requests are answered first; otherwise the command word is found and the remaining words are
 * parsed against that command's shape. The password, the confirmation, the server user id and the
 * map size are then settled in that order in an AdminContext. Last, dispatch checks the options
 * the command requires and calls its runner. Error results from settling and dispatch become one
 * error line and the failure status in failWith.
 */
#include "admin/admin_main.h"

#include <new>
#include <vector>

#include "admin/command_runners.h"
#include "admin/password.h"
#include "admin/server_signal.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "cli/byte_size.h"
#include "cli/confirm.h"
#include "cli/help.h"
#include "cli/parse.h"

namespace korvane::admin {
namespace {

int failWith(cli::Io& io, Error error) {
  io.writeErr(strCat("error: ", errorName(error), "\n"));
  return cli::kExitFailure;
}

// Logs the explanation at the point of failure, because the Error passed up carries no text and
// failWith can print just its name.
std::unexpected<Error> failLogged(Error error, std::string_view message) {
  log::error(kAdminScope, message);
  return fail(error);
}

AdminOptions optionsFrom(const cli::ParsedArgs& parsed, std::string_view command) {
  AdminOptions options;
  options.command = std::string(command);
  const auto& shape = *parsed.shape;
  // Looks for the name in the command's shape before asking the parser, so an option the command
  // does not have comes out as absent: for check, "file" gives none without a call to
  // cli::flagValue.
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& flag : shape.flags) {
      if (flag.name == name) {
        auto v = cli::flagValue(parsed, name);
        if (v) return std::string(*v);
        return std::nullopt;
      }
    }
    return std::nullopt;
  };
  auto has = [&](std::string_view name) {
    for (const auto& flag : shape.flags) {
      if (flag.name == name) return cli::hasFlag(parsed, name);
    }
    return false;
  };
  options.dataDir = value("data-dir");
  options.db = value("db");
  options.file = value("file");
  options.output = value("output");
  options.user = value("user");
  options.index = value("index");
  options.key = value("key");
  options.keysFile = value("keys-file");
  options.element = value("element");
  options.label = value("label");
  options.capabilities = value("capabilities");
  options.mapSize = value("map-size");
  options.port = value("port");
  options.layout = value("layout");
  options.socket = value("socket");
  options.serverUid = value("server-uid");
  options.tokenFile = value("token-file");
  options.passwordStdin = has("password-stdin");
  options.yes = has("yes");
  options.force = has("force");
  if (!parsed.positionals.empty()) options.target = parsed.positionals.front();
  return options;
}

// The prefix test covers shutdown, shutdown-mcp and shutdown-qel; a new command whose name begins
// the same way would ask too, and needs kYes in its shape.
bool asksConfirmation(std::string_view command) {
  return command == "delete" || command == "restore" || command == "import" ||
         command == "export" || command == "compact" || command == "backup" || command == "copy" ||
         command == "policy" || command.starts_with("shutdown");
}

// The password sources, in order: --password-stdin, KORVANEDB_ADMIN_PASSWORD, the
// prompt (seed, add --user, shutdown --user).
Result<void> settlePassword(AdminContext& ctx) {
  const AdminOptions& o = ctx.options;
  if (o.passwordStdin) {
    auto read = readPassword(ctx.io, ctx.env, /*withPrompt=*/false);
    if (!read) return fail(read.error());
    ctx.password.emplace(std::move(*read));
    return {};
  }
  // getEnv may be an empty std::function, and calling one throws, so it is tested first.
  if (auto fromEnv = ctx.env.getEnv ? ctx.env.getEnv(kPasswordVariable) : std::nullopt) {
    if (o.command == "update") {
      // The variable holds the administrator's password: changing some other account's
      // password to it without being asked would lock that user out.
      log::warn(kAdminScope, kPasswordVariable,
                " is not applied by update; pass --password-stdin to set a new password");
    } else {
      ctx.password.emplace(std::move(*fromEnv));
      return {};
    }
  }
  // update is not among these: after the warning above it goes on without a password. An add with
  // --db alone does not prompt either.
  const bool prompts =
      o.command == "seed" || (o.command == "add" && o.user) || (o.command == "shutdown" && o.user);
  if (prompts) {
    auto read = readPassword(ctx.io, ctx.env, /*withPrompt=*/true);
    if (!read) return fail(read.error());
    ctx.password.emplace(std::move(*read));
  }
  return {};
}

Result<void> requireDb(AdminContext& ctx) {
  if (!ctx.options.db) {
    return failLogged(Error::MissingDatabase,
                      strCat(ctx.options.command, " requires -d <database>"));
  }
  return {};
}

// A given port wins over the fallback, and a malformed one is an error even when a fallback
// exists. The missing-port message can name shutdown-mcp because shutdown-qel passes 11435 as its
// fallback and never gets that far.
Result<std::uint16_t> portOption(AdminContext& ctx, std::optional<std::uint16_t> fallback) {
  if (!ctx.options.port) {
    if (fallback) return *fallback;
    return failLogged(Error::MissingPort,
                      "shutdown-mcp requires --port <port> (korvanedb-mcp has no fixed default "
                      "HTTP port)");
  }
  auto port = parsePortText(*ctx.options.port);
  if (!port) {
    return failLogged(Error::InvalidPort, strCat("invalid --port value: ", *ctx.options.port));
  }
  return *port;
}

// Required options are checked before a runner is called, --db ahead of the file, output or index
// option, so a runner starts with them present. The order of the branches matters at the end,
// where add, update and delete are what is left.
Result<void> dispatch(AdminContext& ctx) {
  const AdminOptions& o = ctx.options;
  const std::string& c = o.command;
  if (c == "shutdown") return runShutdown(ctx);
  if (c == "shutdown-mcp" || c == "shutdown-qel") {
    const bool qel = c == "shutdown-qel";
    auto port = portOption(ctx, qel ? std::optional<std::uint16_t>(kDefaultQelPort) : std::nullopt);
    if (!port) return fail(port.error());
    return runShutdownListener(ctx, *port, qel ? "KorvaneQEL" : "korvanedb-mcp");
  }
  if (c == "seed") return runSeed(ctx);
  if (c == "check") {
    KORVANE_TRY_VOID(requireDb(ctx));
    return runCheck(ctx);
  }
  if (c == "stat") {
    KORVANE_TRY_VOID(requireDb(ctx));
    return runStat(ctx);
  }
  if (c == "policy") {
    KORVANE_TRY_VOID(requireDb(ctx));
    return runPolicy(ctx);
  }
  if (c == "export") {
    KORVANE_TRY_VOID(requireDb(ctx));
    return runExport(ctx);
  }
  if (c == "import") {
    KORVANE_TRY_VOID(requireDb(ctx));
    if (!o.file) return failLogged(Error::MissingInputFile, "import requires -f <file>");
    return runImport(ctx);
  }
  if (c == "compact" || c == "backup" || c == "copy") {
    KORVANE_TRY_VOID(requireDb(ctx));
    if (!o.output) {
      return failLogged(Error::MissingOutputFile,
                        strCat(c, " requires -o or -f <destination_dir>"));
    }
    return runBackup(ctx);
  }
  if (c == "restore") {
    KORVANE_TRY_VOID(requireDb(ctx));
    if (!o.file) {
      return failLogged(Error::MissingInputFile, "restore requires -f or -o <source_backup_dir>");
    }
    return runRestore(ctx);
  }
  if (c == "create-index" || c == "reindex" || c == "reindex-all") {
    KORVANE_TRY_VOID(requireDb(ctx));
    if (c == "create-index" && !o.key && !o.keysFile) {
      return failLogged(Error::MissingIndex,
                        "create-index requires --key <name> or --keys-file <path>");
    }
    if (c == "reindex" && !o.index) {
      return failLogged(Error::MissingIndex, "reindex requires --index <property_key>");
    }
    if (c == "create-index") return runCreateIndex(ctx);
    if (c == "reindex") return runReindex(ctx);
    return runReindexAll(ctx);
  }
  if (c == "list") {
    // Needs a target to be present, which is why the shape marks the argument as required: an
    // empty optional must not be dereferenced.
    const std::string& target = *o.target;
    if (target == "user") return runListUsers(ctx);
    if (target == "database") {
      log::info(kAdminScope, "list database (stub)");
      return {};
    }
    if (target == "index") return runListIndexes(ctx);
    return failLogged(Error::UnknownTarget,
                      strCat("unknown list target: ", target, " (use user, database, or index)"));
  }
  // add, update, delete: --user first, then --db.
  if (o.user) {
    if (c == "add") {
      // settlePassword either sets a password for add with --user or fails, so this guards the
      // runner should that rule change.
      if (!ctx.password) return fail(Error::MissingPassword);
      return runAddUser(ctx);
    }
    if (c == "update") return runUpdateUser(ctx);
    // Reached by elimination, not by a test for delete. A command added to the table without a
    // branch of its own above would land here when --user is given.
    return runDeleteUser(ctx);
  }
  if (o.db) return runDatabaseCommand(ctx);
  return failLogged(Error::MissingTarget,
                    strCat(c, " requires a target. Use --user <username> or --db <database>"));
}

int run(cli::Io& io, std::span<const std::string> args, const AdminEnvironment& env) {
  // These forms count just as the sole argument. In `list --help` the flag goes to the parser
  // together with the shape of list.
  if (args.empty() || (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))) {
    io.writeOut(topLevelHelp());
    return cli::kExitOk;
  }
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-v")) {
    io.writeOut(cli::formatVersionLine(kVersionText));
    return cli::kExitOk;
  }
  auto commandAt = findCommandWord(args);
  if (!commandAt) {
    cli::printUsageError(io, kProgramName, "", errorName(Error::MissingCommand));
    return cli::kExitUsage;
  }
  // Not null, since findCommandWord returns an index only for a word that findCommand knows.
  const cli::CommandShape& shape = *findCommand(args[*commandAt]);
  std::vector<std::string> rest;
  // Dropping just the command word lets flags stand on either side of it: `-d x list user` leaves
  // `-d x user`.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != *commandAt) rest.push_back(args[i]);
  }
  auto parsed = cli::parseFlags(io, kProgramName, kVersionText, shape, rest);
  // This error value is already an exit status, so it is returned as it stands and not passed to
  // failWith.
  if (!parsed) return parsed.error();

  AdminContext ctx{
      .io = io, .env = env, .options = optionsFrom(*parsed, shape.name), .password = std::nullopt};
  // Comes before the confirmation, so --password-stdin takes its input ahead of an answer to the
  // question.
  if (auto settled = settlePassword(ctx); !settled) return failWith(io, settled.error());
  if (asksConfirmation(shape.name) &&
      !cli::confirmOperation(io, "Confirm this administrative operation.", ctx.options.yes)) {
    return cli::kExitFailure;
  }
  // A malformed user id or map size ends the run before dispatch, when no runner has started.
  if (ctx.options.serverUid) {
    auto uid = wire::parseServerUid(*ctx.options.serverUid);
    if (!uid) {
      log::error(kAdminScope, "invalid --server-uid '", *ctx.options.serverUid,
                 "': a user id is decimal digits");
      return failWith(io, uid.error());
    }
    ctx.socketTrust.serverUid = *uid;
  }
  if (ctx.options.mapSize) {
    auto size = cli::parseByteSize(*ctx.options.mapSize);
    if (!size) return failWith(io, size.error());
    ctx.mapSize = *size;
    // Tells a size that was asked for from the default: 2147483648 bytes equals the default of 2
    // << 30, so the number alone would not show it.
    ctx.mapSizeGiven = true;
  }
  if (auto done = dispatch(ctx); !done) return failWith(io, done.error());
  return cli::kExitOk;
}

}  // namespace

int adminMain(cli::Io& io, std::span<const std::string> args, const AdminEnvironment& env) {
  log::setStyle(log::Style::kPlain);
  try {
    return run(io, args, env);
  } catch (const std::bad_alloc&) {
    return failWith(io, Error::OutOfMemory);
  }
}

}  // namespace korvane::admin
