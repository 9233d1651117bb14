#include "mcp/memory/save_batch.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mcp/json_rpc.h"
#include "mcp/memory/relations.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/save_entity.h"

namespace korvane::mcp::memory {

namespace {

// One entity of the batch as the save step reads it.
struct BatchEntity {
  std::string name;
  std::string type;
  std::string body;
};

// An element of "entities" as the save step reads it: an object, or a string holding
// one as JSON text, with a string name and type; none for an element it skips.
std::optional<BatchEntity> readEntity(const JsonValue& element) {
  std::optional<JsonValue> parsed;
  const JsonValue* object = &element;
  if (element.isString()) {
    auto read = readJson(element.asString(), kMessageRules);
    if (!read) return std::nullopt;
    parsed = std::move(*read);
    object = &*parsed;
  }
  if (!object->isObject()) return std::nullopt;
  const JsonValue* name = object->find("name");
  const JsonValue* type = object->find("type");
  if (name == nullptr || !name->isString() || type == nullptr || !type->isString()) {
    return std::nullopt;
  }
  const JsonValue* body = object->find("body");
  return BatchEntity{name->asString(), type->asString(),
                     body != nullptr && body->isString() ? body->asString() : std::string()};
}

// An endpoint is there when the batch saves an entity of that name or memory holds
// one.
Result<bool> endpointKnown(const ToolContext& context,
                           const std::unordered_set<std::string_view>& batchNames,
                           std::string_view name) {
  if (batchNames.contains(name)) return true;
  auto id = findEntityId(context, name);
  if (!id) return fail(id.error());
  return id->has_value();
}

}  // namespace

Result<ToolReply> saveBatch(const ToolContext& context, const JsonValue& arguments) {
  const JsonValue* entities = arguments.find("entities");
  if (entities == nullptr) return errorReply("Missing 'entities' argument");
  if (!entities->isArray()) return errorReply("'entities' must be an array");
  const JsonValue* relations = arguments.find("relations");
  if (relations != nullptr && !relations->isArray()) {
    return errorReply("'relations' must be an array");
  }

  std::vector<std::optional<BatchEntity>> batch;
  batch.reserve(entities->items().size());
  std::unordered_set<std::string_view> batchNames;
  for (const JsonValue& element : entities->items()) batch.push_back(readEntity(element));
  for (const auto& entity : batch) {
    if (entity) batchNames.insert(entity->name);
  }

  if (relations != nullptr) {
    for (const JsonValue& relation : relations->items()) {
      if (!relation.isObject()) {
        return errorReply("each relation must be an object with source, target, relation");
      }
      const JsonValue* source = relation.find("source");
      const JsonValue* target = relation.find("target");
      const JsonValue* label = relation.find("relation");
      if (source == nullptr || !source->isString() || target == nullptr || !target->isString() ||
          label == nullptr || !label->isString()) {
        return errorReply("each relation needs string source, target and relation");
      }
      if (const JsonValue* properties = relation.find("properties")) {
        if (!buildEdgeProperties(properties)) {
          return errorReply("a relation has invalid 'properties'; nothing was written");
        }
      }
      for (const JsonValue* end : {source, target}) {
        auto known = endpointKnown(context, batchNames, end->asString());
        if (!known) return fail(known.error());
        if (!*known) return ToolReply{formatEndpointMissing(end->asString()), true};
      }
    }
  }

  bool failed = false;
  std::int64_t saved = 0;
  for (const auto& entity : batch) {
    if (!entity) continue;
    if (auto done = saveEntity(context, entity->name, entity->type, entity->body); done) {
      ++saved;
    } else {
      if (done.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
      logBatchSaveFailed(entity->name, done.error());
      failed = true;
    }
  }
  const auto total = static_cast<std::int64_t>(entities->items().size());
  if (relations == nullptr) return ToolReply{formatBatchSaved(saved, total), failed};

  std::int64_t created = 0;
  for (const JsonValue& relation : relations->items()) {
    auto done = relateEntities(context, relation.find("source")->asString(),
                               relation.find("target")->asString(),
                               relation.find("relation")->asString(), relation.find("properties"));
    if (done) {
      ++created;
    } else {
      if (done.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
      logBatchRelationFailed(done.error());
      failed = true;
    }
  }
  return ToolReply{formatBatchSavedWithRelations(
                       saved, total, created, static_cast<std::int64_t>(relations->items().size())),
                   failed};
}

}  // namespace korvane::mcp::memory
