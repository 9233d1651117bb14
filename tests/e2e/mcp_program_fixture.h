#pragma once
// korvanedb-mcp started as a host starts it, for the end-to-end tests: the program
// given by --korvanedb-mcp=<path>, run in a folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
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

// node and the MCP SDK's installed modules (the folder given by --mcp-sdk=<folder>),
// for the tests that drive korvanedb-mcp with the official SDK client, and the files
// those tests name (their scripts, by flag name, in order); `skip` says why such a
// test cannot run here.
struct McpSdkClient {
  std::filesystem::path node;
  std::filesystem::path modules;
  std::vector<std::filesystem::path> files;
  std::string skip;
};

inline McpSdkClient findMcpSdkClient(std::initializer_list<const char*> fileFlags = {}) {
  McpSdkClient sdk;
  for (const char* flag : fileFlags) {
    try {
      sdk.files.push_back(programPath(flag));
    } catch (const std::runtime_error&) {
      sdk.skip = std::string("no --") + flag + "=<file> given";
      return sdk;
    }
  }
  try {
    sdk.modules = programPath("mcp-sdk");
  } catch (const std::runtime_error&) {
    sdk.skip = "no --mcp-sdk=<folder> given";
    return sdk;
  }
  auto node = onPath("node");
  if (!node) {
    sdk.skip = "node is not installed (scripts/deps installs it): SDK test skipped";
    return sdk;
  }
  sdk.node = *node;
  if (!std::filesystem::exists(sdk.modules / "node_modules" / "@modelcontextprotocol" / "sdk" /
                               "package.json")) {
    sdk.skip = "the MCP SDK is not installed in " + sdk.modules.string() +
               " (npm ci failed or npm is missing): SDK test skipped";
  }
  return sdk;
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
