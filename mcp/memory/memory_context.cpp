#include "mcp/memory/memory_context.h"

#include <optional>

#include "base/base64.h"
#include "base/json_text.h"
#include "base/str_cat.h"
#include "mcp/memory/access_stats.h"
#include "mcp/memory/entity_edges.h"
#include "mcp/memory/entity_results.h"
#include "mcp/memory/quoting.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"

namespace korvane::mcp::memory {

namespace {

struct Entity {
  std::int64_t id = 0;
  std::string type = "unknown";
  std::optional<std::string> body;
};

// The first vertex of the name with its type and body, in one query (two when its
// body has further pieces); none when no vertex has the name.
Result<std::optional<Entity>> readEntity(const ToolContext& context, std::string_view quoted) {
  auto result = queryOrFail(
      context,
      strCat("g.V().has('name', ", quoted, ").limit(1).elementMap('type', 'body', 'chunk_count')"));
  if (!result) return fail(result.error());
  auto parsed = readResult(*result);
  if (!parsed) return fail(parsed.error());
  if (!parsed->isArray() || parsed->items().empty() || !parsed->items().front().isObject()) {
    return std::optional<Entity>();
  }
  const JsonValue& row = parsed->items().front();
  const JsonValue* id = row.find("t.id");
  if (id == nullptr || !id->isInteger()) return std::optional<Entity>();
  Entity entity;
  entity.id = id->asInteger();
  if (const auto type = getStringField(row, "type")) entity.type = *type;
  if (const auto first = getStringField(row, "body")) {
    const std::int64_t count = getIntegerField(row, "chunk_count").value_or(1);
    if (count > 1) {
      auto body = readRopeBody(context, entity.id);
      if (!body) return fail(body.error());
      entity.body = std::move(*body);
    } else {
      entity.body = base64Decode(*first);
    }
  }
  return std::optional<Entity>(std::move(entity));
}

}  // namespace

Result<std::string> memoryContext(const ToolContext& context, std::string_view name) {
  const std::string quoted = quoteGremlinString(name);
  auto entity = readEntity(context, quoted);
  if (!entity) return fail(entity.error());

  std::string neighbors = "[]";
  if (*entity) {
    auto rows = runQuery(context, strCat("g.V().has('name', ", quoted,
                                         ").both().hasLabel('Root').dedup().valueMap()"));
    if (!rows) return fail(rows.error());
    auto readable = writeEntityResults(context, *rows, false);
    if (!readable) return fail(readable.error());
    neighbors = std::move(*readable);
  }

  if (auto bumped = bumpAccessStats(context, name); !bumped) {
    logBumpFailed("ffi", name, bumped.error());
  }

  std::string edges = "[]";
  if (*entity) {
    auto listed = listEntityEdges(context, (*entity)->id, std::nullopt, std::nullopt);
    if (!listed) return fail(listed.error());
    edges = std::move(*listed);
  }

  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("entity");
  writer.beginObject();
  writer.key("name");
  writer.string(name);
  writer.key("type");
  writer.string(*entity ? (*entity)->type : std::string("unknown"));
  writer.key("body");
  writer.string(*entity && (*entity)->body ? *(*entity)->body : std::string());
  writer.endObject();
  writer.key("neighbors");
  writer.raw(neighbors);
  writer.key("edges");
  writer.raw(edges);
  writer.endObject();
  return out;
}

}  // namespace korvane::mcp::memory
