#pragma once
// Runs a built program as a child process and collects what it did.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::e2e {

struct ProgramRun {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `workingDirectory`, standard input from /dev/null
// and an empty environment apart from PATH.
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workingDirectory);

// Starts `program` with `args` in `workingDirectory` and an empty environment apart
// from PATH: standard input from /dev/null, standard output and error on `outFd` and
// `errFd` (/dev/null where -1). Answers the child's pid; throws when fork fails.
// Descriptors the child should not keep must be close-on-exec.
pid_t startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workingDirectory, int outFd, int errFd);

// The path of a program under test, as given to the test binary ("--<name>=<path>").
const std::filesystem::path& programPath(const std::string& name);

}  // namespace korvane::e2e
