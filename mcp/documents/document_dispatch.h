#pragma once
// The first stop of a tools/call while the program has a document-memory context:
// the document tools, the data-source tools of a desktop endpoint and its refusals.

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/data_sources.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::documents {

// The whole reply to a call that is its own; none for any other call, which the
// dispatch then handles. Errors: OutOfMemory.
Result<std::optional<std::string>> dispatchDocumentTool(const ToolContext& context,
                                                        const JsonValue& message,
                                                        const JsonValue& id,
                                                        const DataSources& sources);

}  // namespace korvane::mcp::documents
