#include "mcp/tool_calls.h"

#include <utility>

#include "mcp/memory/access_stats.h"
#include "mcp/memory/entity_edges.h"
#include "mcp/memory/entity_results.h"
#include "mcp/memory/logic_prove.h"
#include "mcp/memory/memory_context.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/relations.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/save_entity.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_table.h"

namespace korvane::mcp {

namespace {

using memory::errorReply;
using memory::messageReply;

constexpr std::string_view kNameAndTypeNotStrings = "'name' and 'type' must be strings";
constexpr std::string_view kRelationNotStrings =
    "'source', 'target', and 'relation' must be strings";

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

// A write whose only answer is its fixed message once it took effect.
Result<ToolReply> written(const ToolContext& context, const std::string& gremlin,
                          std::string_view message) {
  auto done = memory::queryOrFail(context, gremlin);
  if (!done) return fail(done.error());
  return messageReply(message);
}

Result<ToolReply> saveFailed(Error error) {
  if (error == Error::OutOfMemory) return fail(Error::OutOfMemory);
  return ToolReply{memory::formatSaveFailed(errorName(error)), true};
}

}  // namespace

// A save may take several texts (a body of many pieces, the access count written
// apart): they run in one write transaction, where the backend can hold one, so that
// the save is one durable commit and a failed one leaves nothing half-written.
Result<ToolReply> memorySave(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name", "type"}, kNameAndTypeNotStrings))
    return *refused;
  auto held = context.backend.beginWriteTransaction(context.database);
  if (!held) return saveFailed(held.error());
  const ToolContext inside = *held ? throughBackend(context, **held) : context;
  auto saved =
      memory::saveEntity(inside, *stringArgument(args, "name"), *stringArgument(args, "type"),
                         stringArgument(args, "body").value_or(""));
  if (!saved) return saveFailed(saved.error());
  if (*held) {
    if (auto committed = (*held)->commit(); !committed) return saveFailed(committed.error());
  }
  return messageReply("Entity saved.");
}

Result<ToolReply> memoryRelate(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"source", "target", "relation"}, kRelationNotStrings)) {
    return *refused;
  }
  auto related = memory::relateEntities(context, *stringArgument(args, "source"),
                                        *stringArgument(args, "target"),
                                        *stringArgument(args, "relation"), args.find("properties"));
  if (related) return messageReply("Relationship created.");
  if (related.error() == Error::InvalidEdgeProperty) {
    return errorReply(
        "'properties' must be an object of string or number values with plain keys (letters, "
        "digits, underscore); 'weight' must be a number.");
  }
  if (related.error() == Error::EndpointNotFound) {
    return errorReply("Source or target entity not found.");
  }
  return fail(related.error());
}

Result<ToolReply> memoryUnrelate(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"source", "target", "relation"}, kRelationNotStrings)) {
    return *refused;
  }
  auto removed =
      memory::unrelateEntities(context, *stringArgument(args, "source"),
                               *stringArgument(args, "target"), *stringArgument(args, "relation"));
  if (!removed) {
    if (removed.error() == Error::EndpointNotFound) {
      return errorReply("Source or target entity not found.");
    }
    return fail(removed.error());
  }
  return messageReply(*removed ? "Relationship removed." : "No such relationship.");
}

Result<ToolReply> memoryEdges(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name"}, "'name' must be a string")) return *refused;
  std::optional<memory::EdgeDirection> direction;
  if (const auto given = stringArgument(args, "direction")) {
    if (*given == "out") {
      direction = memory::EdgeDirection::kOut;
    } else if (*given == "in") {
      direction = memory::EdgeDirection::kIn;
    } else {
      return errorReply("'direction' must be out or in");
    }
  }
  return plain(memory::entityEdges(context, *stringArgument(args, "name"),
                                   stringArgument(args, "relation"), direction));
}

Result<ToolReply> memorySupersede(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name", "type"}, kNameAndTypeNotStrings))
    return *refused;
  return written(context,
                 memory::setTypeQuery(*stringArgument(args, "name"), *stringArgument(args, "type")),
                 "Entity superseded.");
}

Result<ToolReply> memorySearch(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"query"}, "'query' must be a string")) return *refused;
  auto offset = optionalCount(args, "offset");
  if (!offset) return offset.error();
  return plain(memory::searchMemory(context, *stringArgument(args, "query"), countOf(*offset)));
}

Result<ToolReply> memoryList(const ToolContext& context, const JsonValue& args) {
  auto given = optionalString(args, "type");
  if (!given) return given.error();
  auto offset = optionalCount(args, "offset");
  if (!offset) return offset.error();
  // An empty type names no type: everything is listed.
  std::optional<std::string_view> type = *given;
  if (type && type->empty()) type.reset();
  return plain(memory::listMemory(context, type, countOf(*offset)));
}

Result<ToolReply> memoryHottest(const ToolContext& context, const JsonValue& args) {
  constexpr std::int64_t kDefaultCount = 10;
  const JsonValue* n = args.find("n");
  const std::int64_t count =
      n != nullptr && n->isInteger() && n->asInteger() > 0 ? n->asInteger() : kDefaultCount;
  return plain(memory::hottestMemory(context, count));
}

Result<ToolReply> memoryContext(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name"}, "'name' must be a string")) return *refused;
  auto offset = optionalCount(args, "body_offset");
  if (!offset) return offset.error();
  auto maxBytes = optionalCount(args, "max_bytes");
  if (!maxBytes) return maxBytes.error();
  memory::BodyWindow window;
  window.offset = countOf(*offset);
  if (*maxBytes) window.maxBytes = countOf(*maxBytes);
  return plain(memory::memoryContext(context, *stringArgument(args, "name"), window));
}

Result<ToolReply> memoryForget(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name"}, "'name' must be a string")) return *refused;
  return written(context, memory::forgetEntityQuery(*stringArgument(args, "name")),
                 "Entity forgotten.");
}

Result<ToolReply> memoryRelabel(const ToolContext& context, const JsonValue& args) {
  if (auto refused =
          requireStrings(args, {"name", "label"}, "'name' and 'label' must be strings")) {
    return *refused;
  }
  return written(
      context, memory::relabelQuery(*stringArgument(args, "name"), *stringArgument(args, "label")),
      "Entity relabeled.");
}

Result<ToolReply> memoryQuery(const ToolContext& /*context*/, const JsonValue& /*args*/) {
  return errorReply("memory_query is currently disabled");
}

Result<ToolReply> logicProve(const ToolContext& /*context*/, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"script"}, "'script' must be a string")) return *refused;
  return memory::proveScript(memory::Z3Options{}, *stringArgument(args, "script"));
}

Result<std::optional<ToolReply>> callTool(const ToolContext& context, std::string_view name,
                                          const JsonValue& arguments) {
  const ToolEntry* tool = findTool(name);
  if (tool == nullptr || (tool->group != ToolGroup::kMemory && tool->group != ToolGroup::kNote)) {
    return std::optional<ToolReply>();
  }
  auto reply = tool->handler(context, arguments);
  if (!reply) return fail(reply.error());
  return std::optional<ToolReply>(std::move(*reply));
}

}  // namespace korvane::mcp
