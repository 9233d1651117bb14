#include "mcp/federation/federation_tools.h"

#include <optional>
#include <string>

#include "mcp/federation/federation_client.h"
#include "mcp/memory/gremlin_texts.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"
#include "mcp/memory/save_entity.h"
#include "mcp/tool_arguments.h"

namespace korvane::mcp::federation {

namespace {

ToolReply noCentral() {
  return memory::errorReply("No central server configured; start with --central tcp://host:port");
}

}  // namespace

Result<ToolReply> shareMemory(const ToolContext& context, const JsonValue& arguments) {
  if (context.central == nullptr) return noCentral();
  if (auto missing = missingArgument(arguments, {"name"})) return *missing;
  const auto name = stringArgument(arguments, "name");
  if (!name) return memory::errorReply("'name' must be a string");

  std::string type;
  if (const auto given = stringArgument(arguments, "type")) {
    type = *given;
  } else {
    auto result = memory::queryOrFail(context, memory::entityTypeQuery(*name));
    if (!result) return fail(result.error());
    auto stored = memory::firstResultString(*result);
    if (!stored) return fail(stored.error());
    if (!*stored) return memory::errorReply("Entity not found locally; provide 'type' explicitly");
    type = std::move(**stored);
  }

  std::optional<std::string> body;
  if (const auto given = stringArgument(arguments, "body")) {
    body = std::string(*given);
  } else {
    auto id = memory::findEntityId(context, *name);
    if (!id) return fail(id.error());
    if (*id) {
      auto stored = memory::readRopeBody(context, **id);
      if (!stored) return fail(stored.error());
      body = std::move(*stored);
    }
  }

  auto shared = federationSave(*context.central, *name, type,
                               body ? std::optional<std::string_view>(*body) : std::nullopt);
  if (!shared) return ToolReply{memory::formatShareFailed(errorName(shared.error())), true};
  return memory::messageReply("Entity shared to central.");
}

Result<ToolReply> fetchMemory(const ToolContext& context, const JsonValue& arguments) {
  if (context.central == nullptr) return noCentral();
  if (auto missing = missingArgument(arguments, {"query"})) return *missing;
  const auto query = stringArgument(arguments, "query");
  if (!query) return memory::errorReply("'query' must be a string");
  const JsonValue* import = arguments.find("import");
  const bool importing = import != nullptr && import->isBoolean() && import->asBoolean();

  auto results = federationSearch(*context.central, *query);
  if (!results) return fail(results.error());
  if (!importing) return ToolReply{memory::formatResults(*results), false};

  auto parsed = memory::readResult(*results);
  if (!parsed) return fail(parsed.error());
  std::int64_t imported = 0;
  if (parsed->isArray()) {
    for (const JsonValue& row : parsed->items()) {
      if (!row.isObject()) continue;
      const auto name = memory::getStringField(row, "name");
      const auto type = memory::getStringField(row, "type");
      if (!name || !type) continue;
      const auto body = memory::getStringField(row, "body");
      if (memory::saveEntity(context, *name, *type, body.value_or(""))) ++imported;
    }
  }
  return ToolReply{memory::formatFetchReply(*results, imported), false};
}

}  // namespace korvane::mcp::federation
