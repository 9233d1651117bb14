#include "mcp/memory/memory_context.h"

#include <optional>

#include "base/base64.h"
#include "base/json_text.h"
#include "mcp/memory/access_stats.h"
#include "mcp/memory/entity_edges.h"
#include "mcp/memory/entity_results.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/reply_budget.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"

namespace korvane::mcp::memory {

namespace {

// What the reply's members, numbers and notices take on the line, besides the
// entity's name, type and body and the two lists.
constexpr std::size_t kContextFrameLineBytes = 2048;

struct Entity {
  std::int64_t id = 0;
  std::string type = "unknown";
  std::optional<std::string> body;
};

// The first vertex of the name with its type and body, in one query (two when its
// body has further pieces); none when no vertex has the name.
Result<std::optional<Entity>> readEntity(const ToolContext& context, std::string_view name) {
  auto result = queryOrFail(context, entityHeadQuery(name));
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

// {"entity":{"name":<name>,"type":"unknown","body":""},"neighbors":[],"edges":[]}
std::string unknownEntity(std::string_view name) {
  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("entity");
  writer.beginObject();
  writer.key("name");
  writer.string(name);
  writer.key("type");
  writer.string("unknown");
  writer.key("body");
  writer.string("");
  writer.endObject();
  writer.key("neighbors");
  writer.raw("[]");
  writer.key("edges");
  writer.raw("[]");
  writer.endObject();
  return out;
}

}  // namespace

Result<std::optional<std::string>> entityContext(const ToolContext& context, std::string_view name,
                                                 BodyWindow window) {
  auto read = readEntity(context, name);
  if (!read) return fail(read.error());
  if (!*read) return std::optional<std::string>();
  const Entity& entity = **read;

  auto neighbourResult = queryOrFail(context, neighbourIdsQuery(name));
  if (!neighbourResult) return fail(neighbourResult.error());
  auto neighbourIds = readIds(*neighbourResult);
  if (!neighbourIds) return fail(neighbourIds.error());

  if (auto bumped = bumpAccessStats(context, name); !bumped) {
    logBumpFailed("ffi", name, bumped.error());
  }

  const std::size_t budget = toolTextBytes(context.replies);
  const std::string_view body = entity.body ? std::string_view(*entity.body) : std::string_view();
  const std::size_t from = characterStart(body, window.offset);
  // What the reply holds besides the body, its notices and the two lists; the
  // names are counted as a body is, escaped twice.
  std::size_t used = kContextFrameLineBytes + bodyLineBytes(name) + bodyLineBytes(entity.type);
  const auto left = [&] { return budget > used ? budget - used : 0; };
  const std::size_t to = bodyWindowEnd(body, from, left(), window.maxBytes);
  const bool cut = from > 0 || to < body.size();
  used += bodyLineBytes(body.substr(from, to - from));

  const EdgeWindow edgeWindow{0, SIZE_MAX, left(), false};
  auto edges = listEntityEdges(context, entity.id, std::nullopt, std::nullopt, edgeWindow);
  if (!edges) return fail(edges.error());
  used += lineBytes(edges->entries);

  RowShape shape;
  shape.budget = left();
  shape.preview = context.replies.previewBytes;
  auto neighbours = pageEntities(context, *neighbourIds, 0, shape);
  if (!neighbours) return fail(neighbours.error());
  // A page holds one row at least; here nothing is shown when nothing fits.
  if (neighbours->rows.size() > 2 && lineBytes(neighbours->rows) > shape.budget) {
    neighbours->rows = "[]";
    neighbours->nextOffset = 0;
  }
  const std::size_t neighboursLeftOut =
      neighbours->nextOffset ? neighbourIds->size() - *neighbours->nextOffset : 0;

  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("entity");
  writer.beginObject();
  writer.key("name");
  writer.string(name);
  writer.key("type");
  writer.string(entity.type);
  writer.key("body");
  writer.string(body.substr(from, to - from));
  if (cut) {
    writer.key("body_bytes");
    writer.unsignedInteger(body.size());
    writer.key("body_offset");
    writer.unsignedInteger(from);
    if (to < body.size()) {
      writer.key("body_next_offset");
      writer.unsignedInteger(to);
    }
    writer.key("notice");
    writer.string(bodyCutNotice(from, to, body.size()));
  }
  writer.endObject();
  writer.key("neighbors");
  writer.raw(neighbours->rows);
  writer.key("edges");
  writer.raw(edges->entries);
  if (neighboursLeftOut > 0) {
    writer.key("neighbors_left_out");
    writer.unsignedInteger(neighboursLeftOut);
  }
  if (edges->leftOut > 0) {
    writer.key("edges_left_out");
    writer.unsignedInteger(edges->leftOut);
  }
  if (neighboursLeftOut > 0 || edges->leftOut > 0) {
    writer.key("notice");
    writer.string(
        "More neighbours or edges than one reply holds: memory_edges with this name lists "
        "every one, page by page (offset), and memory_context of a neighbour's name reads it.");
  }
  writer.endObject();
  return std::optional<std::string>(std::move(out));
}

Result<std::string> memoryContext(const ToolContext& context, std::string_view name,
                                  BodyWindow window) {
  auto reply = entityContext(context, name, window);
  if (!reply) return fail(reply.error());
  if (*reply) return std::move(**reply);
  if (auto bumped = bumpAccessStats(context, name); !bumped) {
    logBumpFailed("ffi", name, bumped.error());
  }
  return unknownEntity(name);
}

}  // namespace korvane::mcp::memory
