#include "support/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "support/pipe_write.h"

namespace korvane::testing {
namespace {

// Reads both pipes until each reaches end of file, so neither child stream can block.
void drain(int outFd, int errFd, ProgramRun& run) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

pid_t startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const ProgramOptions& options, int inFd, int outFd, int errFd) {
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  const bool ownPath =
      std::any_of(options.environment.begin(), options.environment.end(),
                  [](const std::string& entry) { return entry.starts_with("PATH="); });
  if (!ownPath) variables.push_back("PATH=/usr/bin:/bin");
  variables.insert(variables.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(inFd < 0 ? null : inFd, 0) < 0 ||
        ::dup2(outFd < 0 ? null : outFd, 1) < 0 || ::dup2(errFd < 0 ? null : errFd, 2) < 0 ||
        (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ProgramOptions& options) {
  int inPipe[2] = {-1, -1};
  int outPipe[2];
  int errPipe[2];
  if ((!options.input.empty() && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
      ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = startProgram(program, args, options, inPipe[0], outPipe[1], errPipe[1]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (inPipe[0] >= 0) {
    ::close(inPipe[0]);
    // A program that ends before reading all of its input just misses the rest: its
    // exit status and output tell the test what happened.
    (void)writeToPipe(inPipe[1], options.input);
    ::close(inPipe[1]);
  }
  ProgramRun run;
  drain(outPipe[0], errPipe[0], run);
  run.status = waitForExit(pid);
  return run;
}

}  // namespace korvane::testing
