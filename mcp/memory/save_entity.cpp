#include "mcp/memory/save_entity.h"

#include "mcp/memory/access_stats.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/reply_budget.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"

namespace korvane::mcp::memory {

namespace {

// The upsert of the name with the type and a one-piece body, and, with `count`, the
// access count in the same script.
std::string upsertText(const ToolContext& context, std::string_view name, std::string_view type,
                       const std::vector<std::string>& pieces, bool count) {
  return upsertEntityQuery(
      name, type,
      pieces.size() == 1 ? std::optional<std::string_view>(pieces.front()) : std::nullopt,
      count ? std::optional<std::int64_t>(wallSeconds(context)) : std::nullopt);
}

Result<std::int64_t> rootOf(const Result<std::string>& written) {
  if (!written) return fail(written.error());
  auto rootId = firstResultId(*written);
  if (!rootId) return fail(rootId.error());
  if (!*rootId) return fail(Error::EntityNotFoundAfterUpsert);
  return **rootId;
}

}  // namespace

Result<void> saveEntity(const ToolContext& context, std::string_view name, std::string_view type,
                        std::string_view body) {
  // A body that could never be read back whole in one reply is refused rather than
  // stored; sized as it would be sent, since escaping can multiply it.
  if (bodyLineBytes(body) > kBodyLineBytes) return fail(Error::BodyTooLarge);
  const std::vector<std::string> pieces =
      body.empty() ? std::vector<std::string>() : ropePieces(body);
  // The access count goes with the upsert, so that a save is one durable commit and
  // not two. A body of several pieces is written between the two, as before, so that
  // a new entity's properties keep their order (the read tools list them in it).
  // Where the one script fails (an access count another writer left unusable, say)
  // the save runs as two steps, and only a failed upsert fails it.
  if (pieces.size() <= 1) {
    auto saved = rootOf(queryOrFail(context, upsertText(context, name, type, pieces, true)));
    if (saved) return {};
    if (saved.error() == Error::OutOfMemory) return fail(saved.error());
  }
  auto rootId = rootOf(queryOrFail(context, upsertText(context, name, type, pieces, false)));
  if (!rootId) return fail(rootId.error());
  if (pieces.size() > 1) KORVANE_TRY_VOID(writeRopeBody(context, *rootId, pieces));
  if (auto bumped = bumpAccessStats(context, name); !bumped) {
    logBumpFailed("mcp", name, bumped.error());
  }
  return {};
}

}  // namespace korvane::mcp::memory
