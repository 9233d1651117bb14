#include "mcp/notes/note_tools.h"

namespace korvane::mcp::notes {

bool noteToolFromName(std::string_view toolName) {
  return toolName == "note_add" || toolName == "note_list" || toolName == "note_done";
}

// The note tools come with the document memory; until then they answer a named
// error.
Result<ToolReply> handleNoteTool(const ToolContext& /*context*/, std::string_view /*toolName*/,
                                 const JsonValue& /*arguments*/) {
  return fail(Error::ToolNotAvailable);
}

}  // namespace korvane::mcp::notes
