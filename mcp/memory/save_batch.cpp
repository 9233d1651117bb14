#include "mcp/memory/save_batch.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/str_cat.h"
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
// one as JSON text, with a string name and type that are not empty and a body that is
// a string when it is there. Anything else is the reason it cannot be saved.
std::expected<BatchEntity, std::string> readEntity(const JsonValue& element) {
  std::optional<JsonValue> parsed;
  const JsonValue* object = &element;
  if (element.isString()) {
    auto read = readJson(element.asString(), kMessageRules);
    if (!read) return std::unexpected("a string that holds no JSON object");
    parsed = std::move(*read);
    object = &*parsed;
  }
  if (!object->isObject()) return std::unexpected("not an object with name and type");
  const JsonValue* name = object->find("name");
  const JsonValue* type = object->find("type");
  if (name == nullptr) return std::unexpected("Missing 'name' argument");
  if (type == nullptr) return std::unexpected("Missing 'type' argument");
  if (!name->isString() || !type->isString()) {
    return std::unexpected("'name' and 'type' must be strings");
  }
  if (name->asString().empty()) {
    return std::unexpected(strCat(errorName(Error::EmptyName), ": 'name' must not be empty"));
  }
  if (type->asString().empty()) return std::unexpected("'type' must not be empty");
  const JsonValue* body = object->find("body");
  if (body != nullptr && !body->isString()) return std::unexpected("'body' must be a string");
  return BatchEntity{name->asString(), type->asString(),
                     body != nullptr ? body->asString() : std::string()};
}

// Every entity of the batch, or the refusal of the first that cannot be saved, naming
// it by its place and, when it has one, its name.
std::expected<std::vector<BatchEntity>, ToolReply> readEntities(const JsonValue& entities) {
  std::vector<BatchEntity> batch;
  batch.reserve(entities.items().size());
  for (std::size_t i = 0; i < entities.items().size(); ++i) {
    const JsonValue& element = entities.items()[i];
    auto entity = readEntity(element);
    if (entity) {
      batch.push_back(std::move(*entity));
      continue;
    }
    const JsonValue* name = element.isObject() ? element.find("name") : nullptr;
    const std::string which = name != nullptr && name->isString() && !name->asString().empty()
                                  ? strCat("entities[", i, "] ('", name->asString(), "')")
                                  : strCat("entities[", i, "]");
    return std::unexpected(
        errorReply(strCat(which, ": ", entity.error(), "; nothing was written.")));
  }
  return batch;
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

// The checks and writes of a batch whose arguments have the right shape.
class BatchWriter {
 public:
  BatchWriter(const ToolContext& context, const std::vector<BatchEntity>& batch,
              const JsonValue* relations, bool allOrNothing)
      : context_(context), batch_(batch), relations_(relations), allOrNothing_(allOrNothing) {}

  Result<ToolReply> run() {
    std::unordered_set<std::string_view> batchNames;
    for (const BatchEntity& entity : batch_) batchNames.insert(entity.name);
    if (relations_ != nullptr) {
      for (const JsonValue& relation : relations_->items()) {
        for (const char* end : {"source", "target"}) {
          const std::string& name = relation.find(end)->asString();
          auto known = endpointKnown(context_, batchNames, name);
          if (!known) return fail(known.error());
          if (!*known) return ToolReply{formatEndpointMissing(name), true};
        }
      }
    }

    bool failed = false;
    std::int64_t saved = 0;
    for (const BatchEntity& entity : batch_) {
      if (auto done = saveEntity(context_, entity.name, entity.type, entity.body); done) {
        ++saved;
      } else {
        if (done.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
        logBatchSaveFailed(entity.name, done.error());
        const std::string why = saveErrorText(done.error(), entity.body);
        if (allOrNothing_) return ToolReply{formatBatchEntityFailed(entity.name, why), true};
        if (!failed) firstFailure_ = strCat("'", entity.name, "' could not be saved (", why, ")");
        failed = true;
      }
    }
    const auto total = static_cast<std::int64_t>(batch_.size());
    if (relations_ == nullptr) {
      if (failed) {
        return ToolReply{
            formatBatchPartlySaved(strCat(saved, " of ", total, " entities saved"), firstFailure_),
            true};
      }
      return ToolReply{formatBatchSaved(saved, total), false};
    }

    std::int64_t created = 0;
    for (const JsonValue& relation : relations_->items()) {
      const std::string& source = relation.find("source")->asString();
      const std::string& target = relation.find("target")->asString();
      auto done = relateEntities(context_, source, target, relation.find("relation")->asString(),
                                 relation.find("properties"));
      if (done) {
        ++created;
      } else {
        if (done.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
        logBatchRelationFailed(done.error());
        if (allOrNothing_) {
          return ToolReply{formatBatchRelationFailed(source, target, errorName(done.error())),
                           true};
        }
        if (!failed) {
          firstFailure_ = strCat("relation '", source, "' -> '", target, "' could not be created (",
                                 errorName(done.error()), ")");
        }
        failed = true;
      }
    }
    const auto relations = static_cast<std::int64_t>(relations_->items().size());
    if (failed) {
      return ToolReply{
          formatBatchPartlySaved(strCat(saved, " of ", total, " entities saved, ", created, " of ",
                                        relations, " relations created"),
                                 firstFailure_),
          true};
    }
    return ToolReply{
        formatBatchSavedWithRelations(saved, total, created,
                                      static_cast<std::int64_t>(relations_->items().size())),
        failed};
  }

 private:
  const ToolContext& context_;
  const std::vector<BatchEntity>& batch_;
  const JsonValue* relations_;
  bool allOrNothing_;
  // What the reply says of the first entity a batch without a transaction could not
  // save.
  std::string firstFailure_;
};

// A refusal of the relations' form, before anything is read or written.
std::optional<ToolReply> refuseRelations(const JsonValue& relations) {
  for (const JsonValue& relation : relations.items()) {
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
      if (!readEdgeProperties(properties)) {
        return errorReply("a relation has invalid 'properties'; nothing was written");
      }
    }
  }
  return std::nullopt;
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
  if (relations != nullptr) {
    if (auto refused = refuseRelations(*relations)) return std::move(*refused);
  }
  // Every entity is read before anything is written: one that cannot be saved is
  // refused by its place and why, never passed over.
  auto batch = readEntities(*entities);
  if (!batch) return std::move(batch.error());

  // The endpoint checks read in the transaction too, so that no endpoint can go
  // between its check and the relation's write.
  auto held = context.backend.beginWriteTransaction(context.database);
  if (!held) {
    if (held.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
    return ToolReply{formatBatchNotWritten(errorName(held.error())), true};
  }
  if (!*held) return BatchWriter(context, *batch, relations, false).run();
  const ToolContext inside = throughBackend(context, **held);
  auto reply = BatchWriter(inside, *batch, relations, true).run();
  // Anything but a whole batch is dropped with the transaction.
  if (!reply || reply->isError) return reply;
  if (auto committed = (*held)->commit(); !committed) {
    if (committed.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
    return ToolReply{formatBatchNotWritten(errorName(committed.error())), true};
  }
  return reply;
}

}  // namespace korvane::mcp::memory
