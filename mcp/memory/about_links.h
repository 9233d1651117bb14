#pragma once
// memory_save and memory_context while a document memory is open: the saved entity
// is linked to the concepts its `about` argument names, and the context reply gains
// the document sections of the entity's concepts.

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/data_sources.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

// The whole reply to a memory_save with an `about` member or a memory_context; none
// for any other call, which the dispatch then handles. The plain tool runs through
// the dispatch with a context that has no document memory.
Result<std::optional<std::string>> handleMemoryToolWithAbout(const ToolContext& context,
                                                             const JsonValue& message,
                                                             const JsonValue& id,
                                                             const RagMemory& documents);

}  // namespace korvane::mcp::memory
