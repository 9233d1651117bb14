#include "console/repl.h"

#include <sys/stat.h>

#include <cstdint>
#include <new>

#include "base/str_cat.h"
#include "console/console_output.h"
#include "console/profiles.h"
#include "console/query_exchange.h"

namespace korvane::console {
namespace {

constexpr std::string_view kFallbackPrompt = "korvanedb> ";
constexpr std::size_t kPromptBytes = 96;
constexpr std::string_view kHistorySuffix = "/.korvane/console_history";

constexpr std::string_view kHelp =
    "  \\q               quit\n"
    "  \\use <db>        switch target database\n"
    "  \\connect <name>  reconnect using a profile from ~/.korvane/console.yaml\n"
    "  \\?               this help\n";

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view text, std::string_view chars) {
  std::size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::string_view trimLine(std::string_view text) { return trim(text, " \t\r\n"); }

std::string errorText(Error error) { return strCat("error.", errorName(error)); }

enum class CommandOutcome { kContinue, kQuit };

class Repl {
 public:
  Repl(cli::Io& io, const ConsoleEnvironment& env, std::unique_ptr<ConsoleConnection> connection,
       ConnectOptions options, std::optional<Credentials> credentials)
      : io_(io),
        env_(env),
        connection_(std::move(connection)),
        options_(std::move(options)),
        credentials_(std::move(credentials)) {}

  int run() {
    editor_ = env_.makeLineEditor();
    std::string history = historyPath(env_);
    if (!history.empty()) {
      // The folder is the user's own: private, and made only when missing.
      std::string folder = history.substr(0, history.rfind('/'));
      ::mkdir(folder.c_str(), 0700);
      // Skipped when historyPath gives no path; the loop then runs without a history file.
      editor_->setHistoryFile(history, kHistoryEntries);
    }
    std::string_view db =
        options_.db.empty() ? std::string_view("the server's default") : options_.db;
    io_.writeErr(strCat(kVersionText, " \u2014 connected to ", options_.label, " (db: ", db,
                        ")\nType Gremlin, or \\? for help.\n"));
    db_ = options_.db;

    std::string pending;
    for (;;) {
      // With no database chosen, the prompt shows the connection's label.
      std::string_view name = db_.empty() ? std::string_view(options_.label) : db_;
      std::optional<std::string> line = editor_->readLine(composePrompt(name, !pending.empty()));
      if (!line) {
        // End of input; a statement still pending is dropped unsent.
        io_.writeErr("\n");
        return 0;
      }
      // A backslash starts a command only when no statement is pending. Inside an open statement
      // the line is script text, so \q does not quit there, and blank lines are kept.
      if (pending.empty()) {
        std::string_view trimmed = trimLine(*line);
        if (trimmed.empty()) continue;
        if (trimmed.front() == '\\') {
          if (command(trimmed) == CommandOutcome::kQuit) return 0;
          continue;
        }
      }
      // The line feed is put back because readLine removes it; the script keeps its line structure
      // when sent.
      pending += *line;
      pending += '\n';
      if (!statementComplete(pending)) continue;

      // Recorded before sending, so a statement that fails can be recalled and corrected. It must
      // also come before the move below empties the pending text.
      addHistory(trimLine(pending));
      std::string script = std::move(pending);
      // A moved-from string has no guaranteed content, and the next turn relies on this one being
      // empty.
      pending.clear();
      ErrWriter out(io_);
      auto result = runQuery(*connection_, db_, script, out);
      if (result) continue;
      // The server may have rejected the statement or it may not have been sent at all; either way
      // the next one can use the same connection.
      if (connectionUsableAfter(result.error())) {
        io_.writeErr(strCat("statement failed: ", errorText(result.error()), "\n"));
        continue;
      }
      io_.writeErr(strCat("connection error: ", errorText(result.error()), "\n"));
      return 1;
    }
  }

 private:
  void addHistory(std::string_view entry) {
    // The cut is by bytes and affects only the history; the script is sent whole.
    editor_->addHistory(entry.substr(0, kMaxHistoryEntryBytes));
  }

  CommandOutcome command(std::string_view line) {
    // Comes before the command is recognized, so \q and mistyped commands are kept in the history
    // as well.
    addHistory(line);
    if (line == "\\q" || line == "\\quit") return CommandOutcome::kQuit;
    if (line == "\\?" || line == "\\help") {
      io_.writeErr(kHelp);
    } else if (line.starts_with("\\use ")) {
      db_ = std::string(trim(line.substr(5), " \t"));
      io_.writeErr(strCat("-- using db '", db_, "'\n"));
    } else if (line.starts_with("\\connect ")) {
      connect(trim(line.substr(9), " \t"));
    } else {
      io_.writeErr(strCat("-- unrecognized command '", line, "', try \\?\n"));
    }
    return CommandOutcome::kContinue;
  }

  // The credentials for a new connection as `user`: the current ones for the same
  // user, else newly asked for. None when no login is wanted.
  Result<std::optional<Credentials>> credentialsFor(const std::string& user) {
    if (user.empty()) return std::optional<Credentials>();
    // Credentials cannot be copied, so a second value is built from the stored password. The
    // current one stays in place in case the new connection fails.
    if (credentials_ && credentials_->user == user) {
      return std::optional<Credentials>(Credentials(user, credentials_->password));
    }
    auto obtained = obtainCredentials(io_, env_, user);
    if (!obtained) return fail(obtained.error());
    return std::optional<Credentials>(std::move(*obtained));
  }

  // Switches to the profile's server only once loading, connecting and logging in
  // worked; a failure leaves connection, options, database and label as they were.
  void connect(std::string_view profile) {
    auto options = loadProfile(io_, env_, profile);
    if (!options) {
      io_.writeErr(strCat("-- connect failed: ", errorText(options.error()), "\n"));
      return;
    }
    // A profile without a user takes over the current one, which lets credentialsFor reuse the
    // password without asking.
    if (options->user.empty() && credentials_) options->user = credentials_->user;
    auto failed = [&](Error error) {
      io_.writeErr(
          strCat("-- connect to profile '", profile, "' failed: ", errorText(error), "\n"));
    };
    // Asked for before connecting, so the server is not kept waiting while a password is typed,
    // and no connection is opened if none is given.
    auto credentials = credentialsFor(options->user);
    if (!credentials) return failed(credentials.error());
    auto connection = connectTarget(*options);
    if (!connection) return failed(connection.error());
    // Empty when neither the profile nor the current session names a user; the new connection is
    // then used without a login.
    if (*credentials) {
      ErrWriter out(io_);
      auto loggedIn = login(**connection, **credentials, out);
      out.flush();
      if (!loggedIn) return failed(loggedIn.error());
    }
    // From here on no step reports failure. Replacing the pointer destroys the old connection, and
    // the other three members follow so that they describe the new one.
    connection_ = std::move(*connection);
    options_ = std::move(*options);
    credentials_ = std::move(*credentials);
    db_ = options_.db;
    io_.writeErr(
        strCat("-- connected to profile '", options_.label, "' (", options_.target, ")\n"));
  }

  cli::Io& io_;
  const ConsoleEnvironment& env_;
  std::unique_ptr<ConsoleConnection> connection_;
  ConnectOptions options_;
  // Kept after login so that \connect can log in again as the same user.
  std::optional<Credentials> credentials_;
  std::unique_ptr<LineEditor> editor_;
  std::string db_;
};

}  // namespace

// Scans the whole pending text anew each time, so no state is kept between lines. "g.V(" leaves
// depth 1 and waits for more, while "f(')')" is complete because the quoted bracket is not
// counted.
bool statementComplete(std::string_view pending) {
  bool singleQuoted = false;
  bool doubleQuoted = false;
  // One counter serves all three kinds of bracket, so "(]" comes to 0 and counts as closed;
  // judging the syntax is left to the server.
  std::int32_t depth = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    char c = pending[i];
    if (singleQuoted || doubleQuoted) {
      if (c == '\\') {
        // Skips the escaped character, so \' or \" inside a string does not close it.
        ++i;
      } else if ((singleQuoted && c == '\'') || (doubleQuoted && c == '"')) {
        singleQuoted = doubleQuoted = false;
      }
      continue;
    }
    switch (c) {
      case '\'': singleQuoted = true; break;
      case '"': doubleQuoted = true; break;
      case '(':
      case '[':
      case '{': ++depth; break;
      case ')':
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  // A surplus closing bracket makes the depth negative. That also counts as complete, since no
  // further line is needed to close anything.
  return !singleQuoted && !doubleQuoted && depth < 1 && !trimLine(pending).empty();
}

std::string composePrompt(std::string_view name, bool pending) {
  std::string prompt = strCat(name, pending ? "...> " : "> ");
  // The limit covers the suffix too: a name of 92 bytes fits with "> " (94 bytes) but not with
  // "...> " (97), so its prompt changes to the fallback while a statement is pending.
  if (prompt.size() > kPromptBytes) return std::string(kFallbackPrompt);
  return prompt;
}

std::string historyPath(const ConsoleEnvironment& env) {
  // An empty variable counts as unset: it would put the history at the file system's
  // root.
  std::optional<std::string> base = env.getEnv("HOME");
  if (!base || base->empty()) base = env.getEnv("USERPROFILE");
  if (!base || base->empty()) return {};
  std::string path = strCat(*base, kHistorySuffix);
  // The suffix takes 25 bytes, so a base folder of up to 486 bytes fits. A longer path is given
  // up, not shortened, as a cut path would name another file.
  if (path.size() > kMaxHistoryPathBytes) return {};
  return path;
}

int runRepl(cli::Io& io, const ConsoleEnvironment& env,
            std::unique_ptr<ConsoleConnection> connection, ConnectOptions options,
            std::optional<Credentials> credentials) {
  // The try block also covers building the Repl. When an exception leaves it, the Repl and the
  // connection it owns are destroyed before the message is written.
  try {
    Repl repl(io, env, std::move(connection), std::move(options), std::move(credentials));
    return repl.run();
  } catch (const std::bad_alloc&) {
    io.writeErr("error: OutOfMemory\n");
    return 1;
  }
}

}  // namespace korvane::console
