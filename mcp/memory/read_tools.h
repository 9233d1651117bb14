#pragma once
// The handlers of the memory tools that read memory: each checks its arguments
// (refusals are tool replies with the error flag) and runs its worker. The tool
// table names them.

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::memory {

// memory_search: rows with body previews.
Result<ToolReply> searchTool(const ToolContext& context, const JsonValue& args);
// federation_search: the same search, rows with whole bodies.
Result<ToolReply> federationSearchTool(const ToolContext& context, const JsonValue& args);
Result<ToolReply> listTool(const ToolContext& context, const JsonValue& args);
Result<ToolReply> hottestTool(const ToolContext& context, const JsonValue& args);
Result<ToolReply> contextTool(const ToolContext& context, const JsonValue& args);
Result<ToolReply> edgesTool(const ToolContext& context, const JsonValue& args);

}  // namespace korvane::mcp::memory
