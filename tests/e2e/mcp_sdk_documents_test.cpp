// The document memory driven by the official MCP TypeScript SDK
// (mcp_sdk/sdk_documents_check.js) over a temporary chosen folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "mcp_program_fixture.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

class McpSdkDocumentsE2e : public McpProgramFixture {
 protected:
  void SetUp() override {
    McpProgramFixture::SetUp();
    // A skip inside the base SetUp returns only from that function, so without this check the
    // setup would carry on in a test already marked as skipped.
    if (IsSkipped()) return;
    McpSdkClient sdk = findMcpSdkClient({"mcp-sdk-documents-script"});
    if (!sdk.skip.empty()) GTEST_SKIP() << sdk.skip;
    node_ = sdk.node;
    modules_ = sdk.modules;
    // Read only after the skip text proved empty; index 0 is the single script asked for above.
    script_ = sdk.files[0];
  }

  fs::path node_;
  fs::path modules_;
  fs::path script_;
};

TEST_F(McpSdkDocumentsE2e, ListBeginReadSubmitSearchForget) {
  const fs::path docs = dir_ / "docs";
  fs::create_directories(docs);
  // NODE_PATH lets the script load its packages from modules_ even when it lies outside that
  // folder.
  ProgramRun run =
      runProgram(node_, {script_.string(), program_.string(), data(), docs.string()},
                 {.environment = {"NODE_PATH=" + (modules_ / "node_modules").string()}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Checked besides the exit status, so a printed failure counts even when the script ends with 0.
  EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace korvane::e2e
