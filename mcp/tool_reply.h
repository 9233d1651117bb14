#pragma once
// What a tool answers: one text (JSON in practice) and whether it reports an error.
// The dispatch wraps it into a tool result (writeToolResult).

#include <string>

namespace korvane::mcp {

struct ToolReply {
  std::string text;
  bool isError = false;
};

}  // namespace korvane::mcp
