#pragma once
// A concept's display name by its vertex id: what about links and note targets show
// for a concept they found.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

// The concept's stored (encoded) cname when the first result element is a string. A
// failure row fails with GraphError after `detail` is set.
Result<std::optional<std::string>> conceptNameById(const ToolContext& context, std::int64_t id,
                                                   std::string& detail);

}  // namespace korvane::mcp::memory
