#pragma once
// Removing a document from the document memory: its sections, its assertions on
// relation edges (an edge no document asserts any more goes), the concepts nothing
// mentions or relates any more, and finally its Document vertex. Nothing runs in a
// transaction: what was removed before a failure stays removed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::documents {

// Everything of the document but its Document vertex (also run when a document is
// read over again). A failed statement gives GraphError with `detail` set.
Result<void> purgeDocument(const ToolContext& context, std::string_view pid, std::string& detail);

// Why a path cannot be forgotten, or the path to forget it under: "memory:" paths as
// given; others canonical where they still resolve, accepted inside a chosen folder
// (also one that no longer resolves) or when a Document has the path's pid.
struct ForgetPath {
  std::string path;
  std::optional<std::string> refusal;
};
Result<ForgetPath> resolveForgetPath(const ToolContext& context,
                                     const std::vector<std::string>& folders, std::string_view path,
                                     std::string& detail);

// The reply {"status":"forgotten","path":...}, or the message a tool answers as an
// error.
struct ForgetOutcome {
  std::string reply;
  std::optional<std::string> refusal;
};

// Forgets the document stored under `path`; refused with "That document is not in the
// memory" when no Document has the path's pid.
Result<ForgetOutcome> forgetDocument(const ToolContext& context, std::string_view path,
                                     std::string& detail);

}  // namespace korvane::mcp::documents
