#pragma once
// Runs a built program as a child process and collects what it did.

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

// The path of a program under test, as given to the test binary ("--<name>=<path>").
const std::filesystem::path& programPath(const std::string& name);

}  // namespace korvane::e2e
