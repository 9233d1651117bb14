#pragma once
// The tools a tools/call names, by their exact names: each branch checks its
// arguments (refusals are tool replies with the error flag) and runs its worker.

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp {

// The reply of the tool `name` for its arguments object; none when no tool has that
// name. Errors: a worker failure the tool does not answer itself.
Result<std::optional<ToolReply>> callTool(const ToolContext& context, std::string_view name,
                                          const JsonValue& arguments);

}  // namespace korvane::mcp
