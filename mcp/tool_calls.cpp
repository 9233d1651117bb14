#include "mcp/tool_calls.h"

#include <utility>

#include "mcp/tool_table.h"

namespace korvane::mcp {

Result<std::optional<ToolReply>> callTool(const ToolContext& context, std::string_view name,
                                          const JsonValue& arguments) {
  const ToolEntry* tool = findTool(name);
  if (tool == nullptr || (tool->group != ToolGroup::kMemory && tool->group != ToolGroup::kNote)) {
    return std::optional<ToolReply>();
  }
  auto reply = tool->handler(context, arguments);
  if (!reply) return fail(reply.error());
  return std::optional<ToolReply>(std::move(*reply));
}

}  // namespace korvane::mcp
