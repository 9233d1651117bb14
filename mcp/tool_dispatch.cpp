#include "mcp/tool_dispatch.h"

#include "mcp/reply.h"

namespace korvane::mcp {

// No tool is served yet: every call is answered as an unknown method.
Result<std::string> dispatchToolCall(const ToolContext& /*context*/, const JsonValue& /*message*/,
                                     const JsonValue& id) {
  return writeErrorResponse(id, kMethodNotFound, "Method not found");
}

}  // namespace korvane::mcp
