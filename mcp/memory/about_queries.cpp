#include "mcp/memory/about_queries.h"

#include "base/str_cat.h"
#include "mcp/memory/gremlin_texts.h"
#include "mcp/memory/result_readers.h"

namespace korvane::mcp::memory {

std::string conceptNameQuery(std::int64_t id) {
  return strCat("g.V(", decimal(id), ").values('cname')");
}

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
