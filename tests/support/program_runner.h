#pragma once
// Runs a built program as a child process, as a user would, and collects what it did.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

struct ProgramRun {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
};

struct ProgramOptions {
  // Where the child runs; empty means the test's own working folder.
  std::filesystem::path workingDirectory{};
  // Written to the child's standard input, which is then closed. Keep it smaller than
  // a pipe's buffer: it is written whole before the output is read.
  std::string input{};
  // "NAME=value" entries beside PATH (PATH=/usr/bin:/bin unless one of them sets
  // PATH); the child sees no other variable.
  std::vector<std::string> environment{};
};

// Starts `program` with `args`: standard input from `inFd`, standard output and error
// on `outFd` and `errFd` (/dev/null where -1). Answers the child's pid; throws when
// fork fails. Descriptors the child should not keep must be close-on-exec.
pid_t startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const ProgramOptions& options, int inFd, int outFd, int errFd);

// Runs `program` with `args` to its end.
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const ProgramOptions& options = {});

}  // namespace korvane::testing
