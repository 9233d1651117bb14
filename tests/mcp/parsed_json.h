#pragma once
// Replies and catalogue texts read back as JSON for the MCP tests.

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "base/json_value.h"

namespace korvane::mcp::testing {

// `text` as JSON; a text that does not read fails the test and gives null.
inline JsonValue parse(std::string_view text) {
  auto value = readJson(text, JsonReadRules{});
  EXPECT_TRUE(value) << text.substr(0, 200);
  return value ? std::move(*value) : JsonValue();
}

}  // namespace korvane::mcp::testing
