#pragma once
// The note tools (note_add, note_list, note_done): notes an assistant leaves for
// its user, optionally attached to a concept, a document section or a memory.

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::notes {

// note_add, note_list and note_done on their arguments object. A failure a tool does
// not answer itself is answered {"error": "<Name>"}; a failed statement
// {"error":"GraphError","detail":...}.
Result<ToolReply> noteAdd(const ToolContext& context, const JsonValue& arguments);
Result<ToolReply> noteList(const ToolContext& context, const JsonValue& arguments);
Result<ToolReply> noteDone(const ToolContext& context, const JsonValue& arguments);

}  // namespace korvane::mcp::notes
