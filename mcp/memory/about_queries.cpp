#include "mcp/memory/about_queries.h"

#include "mcp/memory/memory_statements.h"
#include "mcp/memory/result_readers.h"

namespace korvane::mcp::memory {

Result<std::optional<std::string>> conceptNameById(const ToolContext& context, std::int64_t id,
                                                   std::string& detail) {
  auto result = runCheckedQuery(context, conceptNameQuery(id), detail);
  if (!result) return fail(result.error());
  if (!*result || !(*result)->isArray() || (*result)->items().empty() ||
      !(*result)->items().front().isString()) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>((*result)->items().front().asString());
}

}  // namespace korvane::mcp::memory
