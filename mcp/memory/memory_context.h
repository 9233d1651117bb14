#pragma once
// memory_context: one entity with its whole body, its neighbouring entities and its
// edges, in one reply; counts one access of the entity.

#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

// {"entity":{"name","type","body"},"neighbors":[...],"edges":[...]}. An unknown name
// gives the type "unknown", an empty body and empty lists, and still counts the
// access (which changes nothing then). A failed count is logged with the scope ffi
// and does not fail the reply.
Result<std::string> memoryContext(const ToolContext& context, std::string_view name);

}  // namespace korvane::mcp::memory
