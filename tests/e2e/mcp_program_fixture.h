#pragma once
// korvanedb-mcp started as a host starts it, for the end-to-end tests: the program
// given by --korvanedb-mcp=<path>, run in a folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "support/temp_dir.h"

namespace korvane::e2e {

// The lines of a program's output, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class McpProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      program_ = programPath("korvanedb-mcp");
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "no --korvanedb-mcp=<path> given";
    }
  }

  ProgramRun mcp(std::vector<std::string> args, std::string input = "") {
    return runProgram(program_, args, {.workingDirectory = dir_.path(), .input = std::move(input)});
  }
  std::string data() const { return (dir_ / "D").string(); }

  korvane::testing::TempDir dir_;
  std::filesystem::path program_;
};

}  // namespace korvane::e2e
