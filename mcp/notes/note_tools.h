#pragma once
// The note tools (note_add, note_list, note_done): notes an assistant leaves for
// its user, optionally attached to a concept, a document section or a memory.

#include <string_view>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::notes {

// Whether `toolName` is one of the three note tools (byte for byte).
bool noteToolFromName(std::string_view toolName);

// Runs one note tool on its arguments object. A failure the tool does not answer
// itself is an error name, which the dispatch answers {"error": "<Name>"}.
Result<ToolReply> handleNoteTool(const ToolContext& context, std::string_view toolName,
                                 const JsonValue& arguments);

}  // namespace korvane::mcp::notes
