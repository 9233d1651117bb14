#include "mcp/documents/document_dispatch.h"

namespace korvane::mcp::documents {

// The document memory is not part of this build yet: no call is its own.
Result<std::optional<std::string>> dispatchDocumentTool(const ToolContext& /*context*/,
                                                        const JsonValue& /*message*/,
                                                        const JsonValue& /*id*/,
                                                        const DataSources& /*sources*/) {
  return std::optional<std::string>();
}

}  // namespace korvane::mcp::documents
