#pragma once
// The memory tools' handlers: each checks its arguments (refusals are tool replies
// with the error flag) and runs its worker. The tool table names them; callTool runs
// a memory or note tool by name, as the dispatch does after the envelope checks.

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

// memory_save and federation_save.
Result<ToolReply> memorySave(const ToolContext& context, const JsonValue& args);
Result<ToolReply> memoryRelate(const ToolContext& context, const JsonValue& args);
Result<ToolReply> memoryUnrelate(const ToolContext& context, const JsonValue& args);
Result<ToolReply> memoryEdges(const ToolContext& context, const JsonValue& args);
Result<ToolReply> memorySupersede(const ToolContext& context, const JsonValue& args);
// memory_search and federation_search.
Result<ToolReply> memorySearch(const ToolContext& context, const JsonValue& args);
Result<ToolReply> memoryList(const ToolContext& context, const JsonValue& args);
Result<ToolReply> memoryHottest(const ToolContext& context, const JsonValue& args);
Result<ToolReply> memoryContext(const ToolContext& context, const JsonValue& args);
Result<ToolReply> memoryForget(const ToolContext& context, const JsonValue& args);
Result<ToolReply> memoryRelabel(const ToolContext& context, const JsonValue& args);
// memory_query, which is retired: it refuses every call.
Result<ToolReply> memoryQuery(const ToolContext& context, const JsonValue& args);
Result<ToolReply> logicProve(const ToolContext& context, const JsonValue& args);

}  // namespace korvane::mcp
