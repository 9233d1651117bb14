#pragma once
// The handlers of the memory tools that change memory: each checks its arguments
// (refusals are tool replies with the error flag) and runs its worker. The tool
// table names them.

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::memory {

// memory_save and federation_save.
Result<ToolReply> saveTool(const ToolContext& context, const JsonValue& args);
Result<ToolReply> relateTool(const ToolContext& context, const JsonValue& args);
Result<ToolReply> unrelateTool(const ToolContext& context, const JsonValue& args);
Result<ToolReply> supersedeTool(const ToolContext& context, const JsonValue& args);
Result<ToolReply> forgetTool(const ToolContext& context, const JsonValue& args);
Result<ToolReply> relabelTool(const ToolContext& context, const JsonValue& args);
// memory_query, which is retired: it refuses every call.
Result<ToolReply> queryTool(const ToolContext& context, const JsonValue& args);

}  // namespace korvane::mcp::memory
