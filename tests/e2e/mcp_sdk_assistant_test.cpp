// korvanedb-mcp as an assistant meets it in daily use, driven by the official MCP
// TypeScript SDK (sdk_assistant_check.js): replies within the default budget whose
// every row and byte is reached by following the notices, "not found" answers, names
// found by their own text (also through a central server), wrong arguments refused by
// name, a --remote engine that stops answering, and errors that say what to do.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "e2e/mcp_program_fixture.h"
#include "e2e/program_runner.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

class McpSdkAssistantE2e : public McpProgramFixture {
 protected:
  void SetUp() override {
    McpProgramFixture::SetUp();
    if (IsSkipped()) return;
    try {
      korvanedb_ = programPath("korvanedb");
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "no --korvanedb=<path> given";
    }
    McpSdkClient sdk = findMcpSdkClient({"mcp-sdk-assistant-script"});
    if (!sdk.skip.empty()) GTEST_SKIP() << sdk.skip;
    node_ = sdk.node;
    modules_ = sdk.modules;
    script_ = sdk.files[0];
  }

  fs::path korvanedb_;
  fs::path node_;
  fs::path modules_;
  fs::path script_;
};

TEST_F(McpSdkAssistantE2e, WhatAnAssistantMeetsInDailyUse) {
  ProgramRun run = runProgram(node_, {script_.string(), program_.string(), korvanedb_.string()},
                              {.environment = {"NODE_PATH=" + (modules_ / "node_modules").string(),
                                               "TMPDIR=" + dir_.str()}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace korvane::e2e
