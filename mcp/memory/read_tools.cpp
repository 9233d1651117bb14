#include "mcp/memory/read_tools.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "mcp/memory/access_stats.h"
#include "mcp/memory/entity_edges.h"
#include "mcp/memory/entity_results.h"
#include "mcp/memory/memory_context.h"
#include "mcp/memory/replies.h"
#include "mcp/tool_arguments.h"

namespace korvane::mcp::memory {

namespace {

// A count as a size, past SIZE_MAX taken as SIZE_MAX (which no text reaches).
std::size_t countOf(std::optional<std::uint64_t> count, std::size_t absent = 0) {
  if (!count) return absent;
  return *count > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(*count);
}

// A worker's reply text, which reports no error.
Result<ToolReply> plain(Result<std::string> text) {
  if (!text) return fail(text.error());
  return ToolReply{std::move(*text), false};
}

// The page a list call asks for: "offset" and "limit".
std::expected<PageRequest, ToolReply> pageRequest(const JsonValue& args) {
  auto offset = optionalCount(args, "offset");
  if (!offset) return std::unexpected(offset.error());
  auto limit = optionalPositive(args, "limit");
  if (!limit) return std::unexpected(limit.error());
  PageRequest page;
  page.offset = countOf(*offset);
  page.limit = countOf(*limit, SIZE_MAX);
  return page;
}

Result<ToolReply> search(const ToolContext& context, const JsonValue& args, bool wholeBodies) {
  if (auto refused = requireStrings(args, {"query"}, "'query' must be a string")) return *refused;
  auto page = pageRequest(args);
  if (!page) return page.error();
  page->wholeBodies = wholeBodies;
  return plain(searchMemory(context, *stringArgument(args, "query"), *page));
}

}  // namespace

Result<ToolReply> searchTool(const ToolContext& context, const JsonValue& args) {
  return search(context, args, false);
}

// A peer imports what it finds (memory_fetch with import), so its rows carry whole
// bodies; the budget still cuts its pages.
Result<ToolReply> federationSearchTool(const ToolContext& context, const JsonValue& args) {
  return search(context, args, true);
}

Result<ToolReply> listTool(const ToolContext& context, const JsonValue& args) {
  auto given = optionalString(args, "type");
  if (!given) return given.error();
  auto page = pageRequest(args);
  if (!page) return page.error();
  // An empty type names no type: everything is listed.
  std::optional<std::string_view> type = *given;
  if (type && type->empty()) type.reset();
  return plain(listMemory(context, type, *page));
}

Result<ToolReply> hottestTool(const ToolContext& context, const JsonValue& args) {
  constexpr std::int64_t kDefaultCount = 10;
  const JsonValue* n = args.find("n");
  const std::int64_t count =
      n != nullptr && n->isInteger() && n->asInteger() > 0 ? n->asInteger() : kDefaultCount;
  return plain(hottestMemory(context, count));
}

Result<ToolReply> contextTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name"}, "'name' must be a string")) return *refused;
  auto offset = optionalCount(args, "body_offset");
  if (!offset) return offset.error();
  // 0 bytes would answer the same offset again, and a reader following it would never
  // advance.
  auto maxBytes = optionalPositive(args, "max_bytes");
  if (!maxBytes) return maxBytes.error();
  BodyWindow window;
  window.offset = countOf(*offset);
  window.maxBytes = countOf(*maxBytes, SIZE_MAX);
  const std::string_view name = *stringArgument(args, "name");
  auto reply = entityContext(context, name, window);
  if (!reply) return fail(reply.error());
  if (!*reply) return noMemoryNamed(name);
  return ToolReply{std::move(**reply), false};
}

Result<ToolReply> edgesTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name"}, "'name' must be a string")) return *refused;
  // A filter of another kind is refused: taken as absent, it would list every edge.
  auto relation = optionalString(args, "relation");
  if (!relation) return relation.error();
  auto given = optionalString(args, "direction");
  if (!given) return given.error();
  std::optional<EdgeDirection> direction;
  if (*given) {
    if (**given == "out") {
      direction = EdgeDirection::kOut;
    } else if (**given == "in") {
      direction = EdgeDirection::kIn;
    } else {
      return errorReply("'direction' must be out or in");
    }
  }
  auto page = pageRequest(args);
  if (!page) return page.error();
  return plain(entityEdges(context, *stringArgument(args, "name"), *relation, direction,
                           page->offset, page->limit));
}

}  // namespace korvane::mcp::memory
