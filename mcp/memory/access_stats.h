#pragma once
// Access statistics of memory entities: how often each was saved or read in context
// (`access_count`) and when last (`last_accessed`, whole seconds since the Unix
// epoch), and the ranking memory_hottest gives from them.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

// The wall clock in whole seconds since the epoch, truncated toward zero.
std::int64_t wallSeconds(const ToolContext& context);

// Counts one access of every vertex named `name` (none: nothing changes). Errors:
// the Backend's, or the error of a failure row. Callers log a failure and go on.
Result<void> bumpAccessStats(const ToolContext& context, std::string_view name);

// The warning a caller logs when bumpAccessStats failed, in its scope:
// "bumpAccessStats failed for '<name>': error.<Name>".
void logBumpFailed(std::string_view scope, std::string_view name, Error error);

// The memory_hottest reply {"results":[...]}: the `n` entities of highest score
// exp(age days * -0.1) * (access_count + 1), ties in the engine's order.
Result<std::string> hottestMemory(const ToolContext& context, std::int64_t n);

}  // namespace korvane::mcp::memory
