#pragma once
// An embedded memory database behind a tool context, for the tests of the MCP
// server's request handling.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/local_backend.h"
#include "access/local_engine.h"
#include "mcp/tool_context.h"
#include "support/temp_dir.h"

namespace korvane::mcp::testing {

class McpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = access::LocalEngine::open(dir_.str() + "/data", 64ull << 20);
    ASSERT_TRUE(engine) << errorName(engine.error());
    engine_ = std::move(*engine);
    backend_ = std::make_unique<access::LocalBackend>(engine_->registry());
    context_ = std::make_unique<ToolContext>(ToolContext{*backend_, "default"});
  }

  ToolContext& context() { return *context_; }

  korvane::testing::TempDir dir_;
  std::unique_ptr<access::LocalEngine> engine_;
  std::unique_ptr<access::LocalBackend> backend_;
  std::unique_ptr<ToolContext> context_;
};

}  // namespace korvane::mcp::testing
