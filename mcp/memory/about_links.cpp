#include "mcp/memory/about_links.h"

namespace korvane::mcp::memory {

// About links come with the document memory; until then the plain tools answer.
Result<std::optional<std::string>> handleMemoryToolWithAbout(const ToolContext& /*context*/,
                                                             const JsonValue& /*message*/,
                                                             const JsonValue& /*id*/,
                                                             const RagMemory& /*documents*/) {
  return std::optional<std::string>();
}

}  // namespace korvane::mcp::memory
