#pragma once
// The end-to-end test binary's view of the programs under test. Running them is
// support/program_runner.h's job.

#include <filesystem>
#include <optional>
#include <string>

#include "support/program_runner.h"

namespace korvane::e2e {

using testing::ProgramOptions;
using testing::ProgramRun;
using testing::runProgram;
using testing::startProgram;

// The first executable file called `name` in a folder of PATH.
std::optional<std::filesystem::path> onPath(const std::string& name);

// The path of a program under test, as given to the test binary ("--<name>=<path>").
const std::filesystem::path& programPath(const std::string& name);
void registerProgramPath(const std::string& name, const std::filesystem::path& path);

}  // namespace korvane::e2e
