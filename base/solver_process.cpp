#include "base/solver_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/posix.h"
#include "base/write_confinement.h"

extern char** environ;

namespace korvane {

namespace {

constexpr std::size_t kDefaultRunLimit = 4;
// Deeper folders a solver made in its scratch folder are left where they are.
constexpr int kScratchDepthLimit = 32;

std::size_t limitFromEnvironment() {
  const char* text = std::getenv("KORVANEDB_MAX_SOLVER_RUNS");
  if (text == nullptr) return kDefaultRunLimit;
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  auto [rest, error] = std::from_chars(text, end, value);
  if (error != std::errc() || rest != end || value == 0) return kDefaultRunLimit;
  return value;
}

std::atomic<std::size_t>& runLimit() {
  static std::atomic<std::size_t> limit{limitFromEnvironment()};
  return limit;
}

std::atomic<std::size_t> activeRuns{0};

// One place among the concurrent runs, given back when the run ends.
class RunSlot {
 public:
  RunSlot() = default;
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  ~RunSlot() {
    if (held_) activeRuns.fetch_sub(1);
  }
  bool take() {
    std::size_t current = activeRuns.load();
    do {
      if (current >= runLimit().load()) return false;
    } while (!activeRuns.compare_exchange_weak(current, current + 1));
    held_ = true;
    return true;
  }

 private:
  bool held_ = false;
};

bool isExecutableFile(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A program path through something that is no folder is as missing as one that is
// not there: the fallbacks to the other solver places hang on FileNotFound.
Error startError(int errnoValue) {
  if (errnoValue == ENOTDIR) return Error::FileNotFound;
  if (errnoValue == E2BIG) return Error::OutOfMemory;
  return errorFromFileErrno(errnoValue);
}

std::string scratchParentFolder(const SolverRunOptions& options) {
  if (!options.scratchParent.empty()) return options.scratchParent;
  const char* temp = std::getenv("TMPDIR");
  if (temp != nullptr && temp[0] == '/') return temp;
  return "/tmp";
}

// Removes what is inside the folder `fd` names, never following a symbolic link.
void removeContents(int fd, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) continue;
    if (depth >= kScratchDepthLimit) continue;
    const int child =
        ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    removeContents(child, depth + 1);
    ::unlinkat(::dirfd(dir), entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(dir);
}

// The run's own folder: made new for it, and so removed with whatever the solver
// left in it.
class ScratchFolder {
 public:
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    if (path_.empty()) return;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) removeContents(fd, 0);
    ::rmdir(path_.c_str());
  }
  Result<void> make(const std::string& parent) {
    std::string pattern = parent + "/korvane-solver-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return fail(startError(errno));
    path_ = std::move(pattern);
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* folder;
  int input;
  int output;
  int errorReport;
  rlim_t cpuSeconds;
  pid_t parent;
  // The Landlock version to confine the solver's writes with; 0 for none.
  int confinement;
};

// The Landlock version solvers are confined with. A kernel without it is said once:
// the script checks are then the only lock between a solver and the files this
// process may write.
int confinementVersion() {
  static const int version = [] {
    const int found = landlockVersion();
    if (found == 0) {
      log::warn("solver",
                "the kernel offers no Landlock: solver runs are not confined to their "
                "scratch folders");
    }
    return found;
  }();
  return version;
}

// Confines the writes of this process to its working folder (the scratch folder, by
// then). 0 or an errno.
int confineToWorkingFolder(int version) {
  if (version <= 0) return 0;
  const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return errno;
  const int failure = confineWritesBeneath(version, here);
  ::close(here);
  return failure;
}

// Runs in the child between fork and exec. Other threads of this process may have
// held locks at the fork, so only async-signal-safe calls are made here: nothing
// allocates.
[[noreturn]] void becomeSolver(const ChildSetup& setup) {
  int failure = 0;
  // The solver is killed when the thread that started it ends, which happens only
  // when the whole process goes (the thread waits for it otherwise). A parent that
  // went before this line is caught by the check that follows it.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent) ::_exit(127);
  ::setpgid(0, 0);
  struct sigaction defaults{};
  defaults.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &defaults, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int devNull = ::open("/dev/null", O_WRONLY);
  if (::dup2(setup.input, STDIN_FILENO) < 0 || ::dup2(setup.output, STDOUT_FILENO) < 0 ||
      devNull < 0 || ::dup2(devNull, STDERR_FILENO) < 0 || ::chdir(setup.folder) != 0) {
    failure = errno;
  } else if ((failure = confineToWorkingFolder(setup.confinement)) != 0) {
    // A kernel that offers Landlock and fails to apply it gets no solver at all rather
    // than one that runs unconfined.
  } else {
    struct rlimit cpu{setup.cpuSeconds, setup.cpuSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    // Nothing of this process but the three standard streams and the report pipe
    // (closed by exec) reaches the solver.
    const unsigned keep = static_cast<unsigned>(setup.errorReport);
    if (keep > 3) ::close_range(3, keep - 1, 0);
    ::close_range(keep + 1, ~0u, 0);
    ::execve(setup.program, setup.argv, setup.envp);
    failure = errno;
  }
  [[maybe_unused]] ssize_t ignored = ::write(setup.errorReport, &failure, sizeof failure);
  ::_exit(127);
}

void killAndReap(pid_t pid) {
  // The whole group, so that nothing the solver started lives on. The leader is not
  // reaped yet, so its id still names this group.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::size_t solverRunLimit() { return runLimit().load(); }

void setSolverRunLimit(std::size_t limit) { runLimit().store(std::max<std::size_t>(limit, 1)); }

std::size_t activeSolverRuns() { return activeRuns.load(); }

bool solverWritesConfined() { return confinementVersion() > 0; }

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
      const std::size_t colon = entries.find(':');
      const std::string_view entry = entries.substr(0, colon);
      // Empty and relative entries name the working directory or a place under it.
      if (!entry.empty() && entry.front() == '/') places.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      entries.remove_prefix(colon + 1);
    }
  }
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) {
    places.emplace_back(fixed);
  }
  for (const auto& place : places) {
    std::string candidate = place + "/" + std::string(program);
    if (isExecutableFile(candidate)) return candidate;
  }
  return fail(Error::FileNotFound);
}

namespace {

Result<void> checkScript(const SolverRunOptions& options, std::string_view script) {
  if (script.empty()) return fail(Error::Z3ScriptEmpty);
  if (script.size() > options.scriptLimit) return fail(Error::Z3ScriptTooLarge);
  if (script.find('\0') != std::string_view::npos) return fail(Error::Z3ScriptContainsNulByte);
  if (options.commandLine.empty()) return fail(Error::FileNotFound);
  return {};
}

// The solver's three channels, each as this side's end and the child's.
struct SolverChannels {
  UniqueFd inputParent;
  UniqueFd inputChild;
  UniqueFd outputParent;
  UniqueFd outputChild;
  UniqueFd reportParent;
  UniqueFd reportChild;
};

Result<SolverChannels> openChannels() {
  SolverChannels channels;
  // Standard input is a socket so that feeding a solver that already exited fails
  // with an error (MSG_NOSIGNAL), never a SIGPIPE for the whole process.
  int input[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    return fail(startError(errno));
  }
  channels.inputParent.reset(input[0]);
  channels.inputChild.reset(input[1]);
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return fail(startError(errno));
  channels.outputParent.reset(output[0]);
  channels.outputChild.reset(output[1]);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(startError(errno));
  channels.reportParent.reset(report[0]);
  channels.reportChild.reset(report[1]);
  return channels;
}

// The report pipe closes at exec; a number on it is why the start failed (0: none).
int startFailureOf(int reportFd) {
  int startFailure = 0;
  ssize_t reported;
  do {
    reported = ::read(reportFd, &startFailure, sizeof startFailure);
  } while (reported < 0 && errno == EINTR);
  return reported > 0 ? startFailure : 0;
}

// Sends the script on a thread of its own, then ends the solver's input.
Result<std::thread> startFeeder(std::string_view script, int fd) {
  try {
    return std::thread([script, fd] {
      std::string_view rest = script;
      while (!rest.empty()) {
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0) {
          if (errno == EINTR) continue;
          break;
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
      }
      ::shutdown(fd, SHUT_WR);
    });
  } catch (const std::system_error&) {
    return fail(Error::Unexpected);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

enum class Ending { kEndOfOutput, kTimeout, kTooLarge, kReadFailed, kNoMemory };

// Reads the solver's output into `reply` until it ends, the time is up, it passes
// `limit` bytes or a read fails.
Ending readOutput(int fd, std::int64_t timeoutMs, std::size_t limit, std::string& reply) {
  const std::int64_t deadline = monotonicMillis() + timeoutMs;
  char buffer[4096];
  for (;;) {
    const std::int64_t left = deadline - monotonicMillis();
    if (left <= 0) return Ending::kTimeout;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Ending::kReadFailed;
    }
    if (ready == 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Ending::kReadFailed;
    }
    if (got == 0) return Ending::kEndOfOutput;
    if (reply.size() + static_cast<std::size_t>(got) > limit) return Ending::kTooLarge;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::string> runSolver(const SolverRunOptions& options, std::string_view script) {
  KORVANE_TRY_VOID(checkScript(options, script));

  RunSlot slot;
  if (!slot.take()) return fail(Error::TooManySolverRuns);
  auto program = locateSolver(options.commandLine.front());
  if (!program) return fail(program.error());

  const std::int64_t timeoutMs = std::max<std::int64_t>(options.timeoutMs, 0);
  const std::int64_t seconds = std::max<std::int64_t>((timeoutMs + 999) / 1000, 1);
  std::vector<std::string> arguments = options.commandLine;
  if (options.passTimeLimit) arguments.push_back("-T:" + std::to_string(seconds));
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  ScratchFolder folder;
  KORVANE_TRY_VOID(folder.make(scratchParentFolder(options)));
  auto channels = openChannels();
  if (!channels) return fail(channels.error());

  const ChildSetup setup{program->c_str(),
                         argv.data(),
                         environ,
                         folder.path().c_str(),
                         channels->inputChild.get(),
                         channels->outputChild.get(),
                         channels->reportChild.get(),
                         static_cast<rlim_t>(seconds + 1),
                         ::getpid(),
                         confinementVersion()};
  const pid_t pid = ::fork();
  if (pid < 0) return fail(startError(errno));
  if (pid == 0) becomeSolver(setup);
  // Also set from this side, so the group exists before any kill below.
  ::setpgid(pid, pid);
  channels->inputChild.reset();
  channels->outputChild.reset();
  channels->reportChild.reset();

  if (const int startFailure = startFailureOf(channels->reportParent.get()); startFailure != 0) {
    killAndReap(pid);
    return fail(startError(startFailure));
  }
  auto feeder = startFeeder(script, channels->inputParent.get());
  if (!feeder) {
    killAndReap(pid);
    return fail(feeder.error());
  }

  std::string reply;
  Ending ending = Ending::kReadFailed;
  try {
    ending = readOutput(channels->outputParent.get(), timeoutMs, options.outputLimit, reply);
  } catch (const std::bad_alloc&) {
    // The feeder must still be joined and the solver ended below: a joinable thread
    // left to unwinding would end the whole process.
    ending = Ending::kNoMemory;
  }
  // The output has ended (the solver is done with it) or the run is over: nothing
  // the solver does from here on is read, so it is ended rather than waited for.
  killAndReap(pid);
  // Wakes a feeder still blocked on a solver that stopped reading.
  ::shutdown(channels->inputParent.get(), SHUT_RDWR);
  feeder->join();
  switch (ending) {
    case Ending::kTimeout: return fail(Error::Z3Timeout);
    case Ending::kTooLarge: return fail(Error::Z3OutputTooLarge);
    case Ending::kReadFailed: return fail(Error::InputOutput);
    case Ending::kNoMemory: return fail(Error::OutOfMemory);
    case Ending::kEndOfOutput: break;
  }
  return reply;
}

}  // namespace korvane
