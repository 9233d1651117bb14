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

}  // namespace

Result<std::string> memoryContext(const ToolContext& context, std::string_view name,
                                  BodyWindow window) {
  auto entity = readEntity(context, name);
  if (!entity) return fail(entity.error());

  std::string rows = "[]";
  if (*entity) {
    auto read = queryOrFail(context, neighboursQuery(name));
    if (!read) return fail(read.error());
    rows = std::move(*read);
  }

  if (auto bumped = bumpAccessStats(context, name); !bumped) {
    logBumpFailed("ffi", name, bumped.error());
  }

  const std::string type = *entity ? (*entity)->type : std::string("unknown");
  const std::string_view body =
      *entity && (*entity)->body ? std::string_view(*(*entity)->body) : std::string_view();
  const std::size_t from = characterStart(body, window.offset);
  // What the reply holds besides the body, its notices and the two lists; the
  // names are counted as a body is, escaped twice.
  std::size_t used = kContextFrameLineBytes + bodyLineBytes(name) + bodyLineBytes(type);
  const std::size_t room = kToolTextLineBytes > used ? kToolTextLineBytes - used : 0;
  const std::size_t to = from + bodyCut(body.substr(from), room, window.maxBytes);
  const bool cut = from > 0 || to < body.size();
  used += bodyLineBytes(body.substr(from, to - from));
  const auto left = [&] { return kToolTextLineBytes > used ? kToolTextLineBytes - used : 0; };

  std::string edges = "[]";
  std::size_t edgesLeftOut = 0;
  if (*entity) {
    auto listed =
        listEntityEdges(context, (*entity)->id, std::nullopt, std::nullopt, left(), edgesLeftOut);
    if (!listed) return fail(listed.error());
    edges = std::move(*listed);
    used += lineBytes(edges);
  }

  std::string neighbors = "[]";
  std::optional<std::size_t> neighborsFrom;
  std::size_t neighborsCount = 0;
  if (*entity) {
    auto page = pageEntityResults(context, rows, 0, left());
    if (!page) return fail(page.error());
    neighbors = std::move(page->rows);
    neighborsFrom = page->nextOffset;
    if (neighborsFrom) {
      auto all = readResult(rows);
      if (!all) return fail(all.error());
      neighborsCount = all->isArray() ? all->items().size() : 0;
    }
  }

  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("entity");
  writer.beginObject();
  writer.key("name");
  writer.string(name);
  writer.key("type");
  writer.string(type);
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
  writer.raw(neighbors);
  writer.key("edges");
  writer.raw(edges);
  if (neighborsFrom) {
    writer.key("neighbors_left_out");
    writer.unsignedInteger(neighborsCount - *neighborsFrom);
  }
  if (edgesLeftOut > 0) {
    writer.key("edges_left_out");
    writer.unsignedInteger(edgesLeftOut);
  }
  if (neighborsFrom || edgesLeftOut > 0) {
    writer.key("notice");
    writer.string(
        "More neighbours or edges than one reply holds: list them with memory_edges or "
        "memory_search.");
  }
  writer.endObject();
  return out;
}

}  // namespace korvane::mcp::memory
