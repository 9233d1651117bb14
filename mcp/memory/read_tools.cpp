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
std::size_t countOf(std::optional<std::uint64_t> count) {
  if (!count) return 0;
  return *count > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(*count);
}

// A worker's reply text, which reports no error.
Result<ToolReply> plain(Result<std::string> text) {
  if (!text) return fail(text.error());
  return ToolReply{std::move(*text), false};
}

}  // namespace

Result<ToolReply> searchTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"query"}, "'query' must be a string")) return *refused;
  auto offset = optionalCount(args, "offset");
  if (!offset) return offset.error();
  return plain(searchMemory(context, *stringArgument(args, "query"), countOf(*offset)));
}

Result<ToolReply> listTool(const ToolContext& context, const JsonValue& args) {
  auto given = optionalString(args, "type");
  if (!given) return given.error();
  auto offset = optionalCount(args, "offset");
  if (!offset) return offset.error();
  // An empty type names no type: everything is listed.
  std::optional<std::string_view> type = *given;
  if (type && type->empty()) type.reset();
  return plain(listMemory(context, type, countOf(*offset)));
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
  auto maxBytes = optionalCount(args, "max_bytes");
  if (!maxBytes) return maxBytes.error();
  BodyWindow window;
  window.offset = countOf(*offset);
  if (*maxBytes) window.maxBytes = countOf(*maxBytes);
  return plain(memoryContext(context, *stringArgument(args, "name"), window));
}

Result<ToolReply> edgesTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name"}, "'name' must be a string")) return *refused;
  std::optional<EdgeDirection> direction;
  if (const auto given = stringArgument(args, "direction")) {
    if (*given == "out") {
      direction = EdgeDirection::kOut;
    } else if (*given == "in") {
      direction = EdgeDirection::kIn;
    } else {
      return errorReply("'direction' must be out or in");
    }
  }
  return plain(entityEdges(context, *stringArgument(args, "name"), stringArgument(args, "relation"),
                           direction));
}

}  // namespace korvane::mcp::memory
