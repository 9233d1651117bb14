#pragma once
// Running a memory or note tool by name, as the dispatch does after the envelope
// checks. The handlers themselves live with their tools (mcp/memory, mcp/notes,
// mcp/federation); the tool table names them.

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp {

// The reply of the memory or note tool `name` for its arguments object; none when no
// such tool has that name. Errors: a worker failure the tool does not answer itself.
Result<std::optional<ToolReply>> callTool(const ToolContext& context, std::string_view name,
                                          const JsonValue& arguments);

}  // namespace korvane::mcp
