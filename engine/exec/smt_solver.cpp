#include "engine/exec/smt_solver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/clock.h"
#include "engine/exec/symbolic_forms.h"

extern char** environ;

namespace korvane::exec {

using query::GremlinValue;
using query::SymbolicExpr;
using query::ValueKind;

bool isValidSmtSymbol(std::string_view text) {
  if (text.empty() || text.size() > 256) return false;
  if (text[0] >= '0' && text[0] <= '9') return false;
  static constexpr std::string_view kExtra = "~!@$%^&*_-+=<>.?/";
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kExtra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

namespace {

std::string_view solverOperator(std::uint8_t op, bool binary) {
  static constexpr std::string_view kUnary[] = {"not", "-", "abs"};
  static constexpr std::string_view kBinary[] = {
      "=", "distinct", ">", ">=", "<", "<=", "+", "-", "*", "/", "mod", "and", "or", "xor", "=>"};
  if (binary) return op < std::size(kBinary) ? kBinary[op] : std::string_view();
  return op < std::size(kUnary) ? kUnary[op] : std::string_view();
}

Result<void> printLiteral(const GremlinValue& value, std::string& out) {
  switch (value.kind()) {
    case ValueKind::kInt: out += std::to_string(value.asInt()); return {};
    case ValueKind::kLong: out += std::to_string(value.asLong()); return {};
    case ValueKind::kDouble: {
      char buffer[400];
      std::snprintf(buffer, sizeof buffer, "%.10f", value.asDouble());
      out += buffer;
      return {};
    }
    case ValueKind::kBoolean: out += value.asBool() ? "true" : "false"; return {};
    case ValueKind::kString:
      // Inside an SMT-LIB string only a doubled quote stands for a quote, so no text
      // can end the literal early and add commands of its own.
      out.push_back('"');
      for (char c : value.asString()) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
      }
      out.push_back('"');
      return {};
    default: return fail(Error::UnsupportedLiteral);
  }
}

Result<void> printTerm(const SymbolicExpr& expr, std::string& out, int depth) {
  if (depth > kMaxSymbolicDepth) return fail(Error::NestingTooDeep);
  switch (expr.kind()) {
    case query::SymbolicKind::kLit:
      return printLiteral(std::get<query::SymbolicLit>(expr.node).value, out);
    case query::SymbolicKind::kVar: {
      const std::string& name = std::get<query::SymbolicVar>(expr.node).name;
      if (!isValidSmtSymbol(name)) return fail(Error::Z3InvalidSymbol);
      out += name;
      return {};
    }
    case query::SymbolicKind::kUnaryOp: {
      const auto& op = std::get<query::SymbolicUnaryOp>(expr.node);
      std::string_view name = solverOperator(op.op, false);
      if (name.empty()) return fail(Error::InvalidOperator);
      out += "(";
      out += name;
      out += " ";
      KORVANE_TRY_VOID(printTerm(*op.operand, out, depth + 1));
      out += ")";
      return {};
    }
    case query::SymbolicKind::kBinaryOp: {
      const auto& op = std::get<query::SymbolicBinaryOp>(expr.node);
      std::string_view name = solverOperator(op.op, true);
      if (name.empty()) return fail(Error::InvalidOperator);
      out += "(";
      out += name;
      out += " ";
      KORVANE_TRY_VOID(printTerm(*op.left, out, depth + 1));
      out += " ";
      KORVANE_TRY_VOID(printTerm(*op.right, out, depth + 1));
      out += ")";
      return {};
    }
    case query::SymbolicKind::kCall: {
      const auto& call = std::get<query::SymbolicCall>(expr.node);
      if (!isValidSmtSymbol(call.name)) return fail(Error::Z3InvalidSymbol);
      out += "(";
      out += call.name;
      for (const auto& arg : call.args) {
        out += " ";
        KORVANE_TRY_VOID(printTerm(arg, out, depth + 1));
      }
      out += ")";
      return {};
    }
  }
  return fail(Error::UnsupportedLiteral);
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

Result<void> printSmtTerm(const SymbolicExpr& expr, std::string& out) {
  return printTerm(expr, out, 0);
}

Result<std::string> buildSmtScript(
    const SymbolicExpr& constraint,
    const std::vector<std::pair<std::string, std::string>>& declarations, std::size_t scriptLimit) {
  std::string script;
  for (const auto& [name, sort] : declarations) {
    if (!isValidSmtSymbol(name)) return fail(Error::Z3InvalidSymbol);
    if (!isValidSmtSymbol(sort)) return fail(Error::Z3InvalidSort);
    script += "(declare-fun " + name + " () " + sort + ")\n";
  }
  script += "(assert (not ";
  KORVANE_TRY_VOID(printSmtTerm(constraint, script));
  script += "))\n(check-sat)\n(get-model)\n";
  if (script.empty()) return fail(Error::Z3ScriptEmpty);
  if (script.size() > scriptLimit) return fail(Error::Z3ScriptTooLarge);
  if (script.find('\0') != std::string::npos) return fail(Error::Z3ScriptContainsNulByte);
  return script;
}

SmtOutcome classifySolverOutput(std::string_view output) {
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) {
      if (line == "unsat") return SmtOutcome::kProved;
      if (line == "sat") return SmtOutcome::kRefuted;
      return SmtOutcome::kUndecided;
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return SmtOutcome::kUndecided;
}

Result<std::string> locateSolver(std::string_view program) {
  if (program.empty()) return fail(Error::FileNotFound);
  if (program.front() == '/') {
    std::string path(program);
    if (isExecutableFile(path)) return path;
    return fail(Error::FileNotFound);
  }
  // A name with a slash would be looked up from the working directory.
  if (program.find('/') != std::string_view::npos) return fail(Error::FileNotFound);
  std::vector<std::string> places;
  if (const char* path = std::getenv("PATH")) {
    std::string_view entries(path);
    while (true) {
      std::size_t colon = entries.find(':');
      std::string_view entry = entries.substr(0, colon);
      // Empty and relative entries name the working directory or a place under it.
      if (!entry.empty() && entry.front() == '/') places.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      entries.remove_prefix(colon + 1);
    }
  }
  places.emplace_back("/usr/local/bin");
  places.emplace_back("/usr/bin");
  for (const auto& place : places) {
    std::string candidate = place + "/" + std::string(program);
    if (isExecutableFile(candidate)) return candidate;
  }
  return fail(Error::FileNotFound);
}

Result<SmtOutcome> runSmtProve(
    const SolverOptions& options, const SymbolicExpr& constraint,
    const std::vector<std::pair<std::string, std::string>>& declarations) {
  auto script = buildSmtScript(constraint, declarations, options.scriptLimit);
  if (!script) return fail(script.error());
  auto program = locateSolver(options.program);
  if (!program) return fail(program.error());

  // Standard input is a socket so that feeding a solver that already exited fails
  // with an error (MSG_NOSIGNAL), never a SIGPIPE for the whole server.
  int input[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
    return fail(Error::InputOutput);
  FileDescriptor inputParent(input[0]);
  FileDescriptor inputChild(input[1]);
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return fail(Error::InputOutput);
  FileDescriptor outputParent(output[0]);
  FileDescriptor outputChild(output[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inputChild.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputChild.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The solver starts with default signal handling and its own process group.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(program->data());
  std::vector<std::string> arguments = options.arguments;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return fail(spawned == ENOENT ? Error::FileNotFound : Error::InputOutput);
  inputChild.reset();
  outputChild.reset();

  std::atomic<bool> writeFailed{false};
  std::thread feeder([&, fd = inputParent.get()] {
    std::string_view rest = *script;
    while (!rest.empty()) {
      ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        writeFailed = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
  });

  enum class Ending { kExited, kTimeout, kTooLarge, kReadFailed };
  Ending ending = Ending::kExited;
  std::string reply;
  const std::int64_t deadline = monotonicMillis() + std::max<std::int64_t>(options.timeoutMs, 0);
  char buffer[4096];
  for (;;) {
    const std::int64_t left = deadline - monotonicMillis();
    if (left <= 0) {
      ending = Ending::kTimeout;
      break;
    }
    pollfd wait{outputParent.get(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, 25)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      ending = Ending::kReadFailed;
      break;
    }
    if (ready == 0) continue;
    const ssize_t got = ::read(outputParent.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      ending = Ending::kReadFailed;
      break;
    }
    if (got == 0) break;
    if (reply.size() + static_cast<std::size_t>(got) > options.outputLimit) {
      ending = Ending::kTooLarge;
      break;
    }
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  bool reaped = false;
  if (ending == Ending::kExited) {
    // Output ended; a solver that closed it but keeps running still has the deadline.
    while (!reaped && monotonicMillis() < deadline) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) {
        reaped = true;
      } else {
        ::usleep(2000);
      }
    }
    if (!reaped) ending = Ending::kTimeout;
  }
  if (!reaped) {
    // The whole group, so that nothing the solver started lives on.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Wakes a feeder still blocked on a solver that stopped reading.
  ::shutdown(inputParent.get(), SHUT_RDWR);
  feeder.join();
  switch (ending) {
    case Ending::kTimeout: return fail(Error::Z3Timeout);
    case Ending::kTooLarge: return fail(Error::Z3OutputTooLarge);
    case Ending::kReadFailed: return fail(Error::InputOutput);
    case Ending::kExited: break;
  }
  (void)writeFailed;
  return classifySolverOutput(reply);
}

}  // namespace korvane::exec
