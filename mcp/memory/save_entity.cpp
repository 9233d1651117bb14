#include "mcp/memory/save_entity.h"

#include "base/str_cat.h"
#include "mcp/memory/access_stats.h"
#include "mcp/memory/quoting.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"

namespace korvane::mcp::memory {

Result<void> saveEntity(const ToolContext& context, std::string_view name, std::string_view type,
                        std::string_view body) {
  const std::vector<std::string> pieces =
      body.empty() ? std::vector<std::string>() : ropePieces(body);
  const std::string quotedName = quoteGremlinString(name);
  std::string upsert = strCat("g.V().has('name', ", quotedName,
                              ").fold().coalesce(unfold(), addV('Root').property('name', ",
                              quotedName, ")).property('type', ", quoteGremlinString(type), ")");
  if (pieces.size() == 1) upsert += singlePieceBodySteps(pieces);
  upsert += ".id()";
  auto written = queryOrFail(context, upsert);
  if (!written) return fail(written.error());
  auto rootId = firstResultId(*written);
  if (!rootId) return fail(rootId.error());
  if (!*rootId) return fail(Error::EntityNotFoundAfterUpsert);
  if (pieces.size() > 1) KORVANE_TRY_VOID(writeRopeBody(context, **rootId, pieces));
  if (auto bumped = bumpAccessStats(context, name); !bumped) {
    logBumpFailed("mcp", name, bumped.error());
  }
  return {};
}

}  // namespace korvane::mcp::memory
