#include "mcp/memory/write_tools.h"

#include "mcp/memory/memory_statements.h"
#include "mcp/memory/relations.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/save_entity.h"
#include "mcp/tool_arguments.h"

namespace korvane::mcp::memory {

namespace {

constexpr std::string_view kNameAndTypeNotStrings = "'name' and 'type' must be strings";
constexpr std::string_view kRelationNotStrings =
    "'source', 'target', and 'relation' must be strings";

// A write whose only answer is its fixed message once it took effect.
Result<ToolReply> written(const ToolContext& context, const std::string& gremlin,
                          std::string_view message) {
  auto done = queryOrFail(context, gremlin);
  if (!done) return fail(done.error());
  return messageReply(message);
}

Result<ToolReply> saveFailed(Error error) {
  if (error == Error::OutOfMemory) return fail(Error::OutOfMemory);
  return ToolReply{formatSaveFailed(errorName(error)), true};
}

}  // namespace

// A save may take several texts (a body of many pieces, the access count written
// apart): they run in one write transaction, where the backend can hold one, so that
// the save is one durable commit and a failed one leaves nothing half-written.
Result<ToolReply> saveTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name", "type"}, kNameAndTypeNotStrings))
    return *refused;
  auto held = context.backend.beginWriteTransaction(context.database);
  if (!held) return saveFailed(held.error());
  const ToolContext inside = *held ? throughBackend(context, **held) : context;
  auto saved = saveEntity(inside, *stringArgument(args, "name"), *stringArgument(args, "type"),
                          stringArgument(args, "body").value_or(""));
  if (!saved) return saveFailed(saved.error());
  if (*held) {
    if (auto committed = (*held)->commit(); !committed) return saveFailed(committed.error());
  }
  return messageReply("Entity saved.");
}

Result<ToolReply> relateTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"source", "target", "relation"}, kRelationNotStrings)) {
    return *refused;
  }
  auto related =
      relateEntities(context, *stringArgument(args, "source"), *stringArgument(args, "target"),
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

Result<ToolReply> unrelateTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"source", "target", "relation"}, kRelationNotStrings)) {
    return *refused;
  }
  auto removed =
      unrelateEntities(context, *stringArgument(args, "source"), *stringArgument(args, "target"),
                       *stringArgument(args, "relation"));
  if (!removed) {
    if (removed.error() == Error::EndpointNotFound) {
      return errorReply("Source or target entity not found.");
    }
    return fail(removed.error());
  }
  return messageReply(*removed ? "Relationship removed." : "No such relationship.");
}

Result<ToolReply> supersedeTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name", "type"}, kNameAndTypeNotStrings))
    return *refused;
  return written(context,
                 setTypeQuery(*stringArgument(args, "name"), *stringArgument(args, "type")),
                 "Entity superseded.");
}

Result<ToolReply> forgetTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name"}, "'name' must be a string")) return *refused;
  return written(context, forgetEntityQuery(*stringArgument(args, "name")), "Entity forgotten.");
}

Result<ToolReply> relabelTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused =
          requireStrings(args, {"name", "label"}, "'name' and 'label' must be strings")) {
    return *refused;
  }
  return written(context,
                 relabelQuery(*stringArgument(args, "name"), *stringArgument(args, "label")),
                 "Entity relabeled.");
}

Result<ToolReply> queryTool(const ToolContext& /*context*/, const JsonValue& /*args*/) {
  return errorReply("memory_query is currently disabled");
}

}  // namespace korvane::mcp::memory
