#pragma once
// memory_share and memory_fetch: a memory sent to, and memories fetched from, the
// central server a --central run federates with.

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::federation {

// Both refuse before looking at their arguments when the program has no central
// server. Errors: a failed local read or fetch, OutOfMemory.
Result<ToolReply> shareMemory(const ToolContext& context, const JsonValue& arguments);
Result<ToolReply> fetchMemory(const ToolContext& context, const JsonValue& arguments);

}  // namespace korvane::mcp::federation
