#include "mcp/memory/write_tools.h"

#include <optional>

#include "base/str_cat.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/relations.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/save_entity.h"
#include "mcp/peer_timeout.h"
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

// A write of the vertices named `name` that answers their ids: its message once it
// changed one, the not-found answer when no memory has the name.
Result<ToolReply> changed(const ToolContext& context, std::string_view name,
                          const std::string& gremlin, std::string_view message) {
  auto done = queryOrFail(context, gremlin);
  if (!done) return fail(done.error());
  auto id = firstResultId(*done);
  if (!id) return fail(id.error());
  if (!*id) return noMemoryNamed(name, "; nothing was changed");
  return messageReply(message);
}

Result<ToolReply> saveFailed(const ToolContext& context, Error error, std::string_view body = {}) {
  if (error == Error::OutOfMemory) return fail(Error::OutOfMemory);
  if (error == Error::Timeout) {
    if (auto text = peerTimeoutText(context, "memory_save")) {
      return ToolReply{formatSaveFailed(*text), true};
    }
  }
  return ToolReply{formatSaveFailed(saveErrorText(error, body)), true};
}

// The refusal of a name or type a memory cannot have: an empty name (no memory could
// be found by it) or an empty type (which would blank the category).
std::optional<ToolReply> refuseEmpty(std::string_view name, std::optional<std::string_view> type) {
  if (name.empty()) {
    return errorReply(strCat(errorName(Error::EmptyName), ": 'name' must not be empty"));
  }
  if (type && type->empty()) return errorReply("'type' must not be empty");
  return std::nullopt;
}

// The reply to EndpointNotFound, naming the ends no memory has.
ToolReply endsNotFound(const MissingEnds& missing, std::string_view source, std::string_view target,
                       std::string_view consequence) {
  if (missing.source && missing.target) {
    return noMemoryNamed(strCat(source, "' (the relation's source) nor '", target),
                         strCat(" (its target); ", consequence));
  }
  if (missing.source) {
    return noMemoryNamed(source, strCat(" (the relation's source); ", consequence));
  }
  if (missing.target) {
    return noMemoryNamed(target, strCat(" (the relation's target); ", consequence));
  }
  return errorReply("Source or target entity not found.");
}

}  // namespace

// A save may take several texts (a body of many pieces, the access count written
// apart): they run in one write transaction, where the backend can hold one, so that
// the save is one durable commit and a failed one leaves nothing half-written.
Result<ToolReply> saveTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name", "type"}, kNameAndTypeNotStrings))
    return *refused;
  // A body of another kind is refused, never saved as no body.
  auto body = optionalString(args, "body");
  if (!body) return body.error();
  const std::string_view name = *stringArgument(args, "name");
  const std::string_view type = *stringArgument(args, "type");
  if (auto refused = refuseEmpty(name, type)) return *refused;
  const std::string_view text = body->value_or("");
  auto held = context.backend.beginWriteTransaction(context.database);
  if (!held) return saveFailed(context, held.error());
  const ToolContext inside = *held ? throughBackend(context, **held) : context;
  auto saved = saveEntity(inside, name, type, text);
  if (!saved) return saveFailed(context, saved.error(), text);
  if (*held) {
    if (auto committed = (*held)->commit(); !committed)
      return saveFailed(context, committed.error());
  }
  return messageReply("Entity saved.");
}

Result<ToolReply> relateTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"source", "target", "relation"}, kRelationNotStrings)) {
    return *refused;
  }
  const std::string_view source = *stringArgument(args, "source");
  const std::string_view target = *stringArgument(args, "target");
  MissingEnds missing;
  auto related = relateEntities(context, source, target, *stringArgument(args, "relation"),
                                args.find("properties"), &missing);
  if (related) return messageReply("Relationship created.");
  if (related.error() == Error::InvalidEdgeProperty) {
    return errorReply(
        "'properties' must be an object of string or number values with plain keys (letters, "
        "digits, underscore); 'weight' must be a number.");
  }
  if (related.error() == Error::EndpointNotFound) {
    return endsNotFound(missing, source, target, "nothing was written");
  }
  return fail(related.error());
}

Result<ToolReply> unrelateTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"source", "target", "relation"}, kRelationNotStrings)) {
    return *refused;
  }
  const std::string_view source = *stringArgument(args, "source");
  const std::string_view target = *stringArgument(args, "target");
  MissingEnds missing;
  auto removed =
      unrelateEntities(context, source, target, *stringArgument(args, "relation"), &missing);
  if (!removed) {
    if (removed.error() == Error::EndpointNotFound) {
      return endsNotFound(missing, source, target, "nothing was removed");
    }
    return fail(removed.error());
  }
  return messageReply(*removed ? "Relationship removed." : "No such relationship.");
}

Result<ToolReply> supersedeTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name", "type"}, kNameAndTypeNotStrings))
    return *refused;
  const std::string_view name = *stringArgument(args, "name");
  const std::string_view type = *stringArgument(args, "type");
  if (type.empty()) return errorReply("'type' must not be empty");
  return changed(context, name, setTypeQuery(name, type), "Entity superseded.");
}

// What happened is told apart from nothing to act on: a name no memory has is
// answered so, never as a memory forgotten. It is no failure: afterwards no memory
// has the name, as asked.
Result<ToolReply> forgetTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused = requireStrings(args, {"name"}, "'name' must be a string")) return *refused;
  const std::string_view name = *stringArgument(args, "name");
  auto id = findEntityId(context, name);
  if (!id) return fail(id.error());
  if (!*id) return nothingToForget(name);
  return written(context, forgetEntityQuery(name), "Entity forgotten.");
}

Result<ToolReply> relabelTool(const ToolContext& context, const JsonValue& args) {
  if (auto refused =
          requireStrings(args, {"name", "label"}, "'name' and 'label' must be strings")) {
    return *refused;
  }
  // Looked up first: a relabel may answer no id even where it took effect (a layout
  // that makes the vertex anew).
  const std::string_view name = *stringArgument(args, "name");
  auto id = findEntityId(context, name);
  if (!id) return fail(id.error());
  if (!*id) return noMemoryNamed(name, "; nothing was changed");
  return written(context, relabelQuery(name, *stringArgument(args, "label")), "Entity relabeled.");
}

Result<ToolReply> queryTool(const ToolContext& /*context*/, const JsonValue& /*args*/) {
  return errorReply("memory_query is currently disabled");
}

}  // namespace korvane::mcp::memory
