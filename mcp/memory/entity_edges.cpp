#include "mcp/memory/entity_edges.h"

#include "base/json_text.h"
#include "base/str_cat.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/reply_budget.h"
#include "mcp/memory/result_readers.h"

namespace korvane::mcp::memory {

namespace {

// What the count and notice of left-out edges take on the reply line.
constexpr std::size_t kEdgesNoticeLineBytes = 512;

bool leftOutOfProperties(std::string_view key) {
  return key == "t.id" || key == "t.label" || key == "IN" || key == "OUT" || key == "timestamp";
}

void writeEntry(JsonWriter& writer, const JsonValue& edge, std::string_view label,
                EdgeDirection direction, std::string_view name, std::string_view type) {
  writer.beginObject();
  writer.key("relation");
  writer.string(label);
  writer.key("direction");
  writer.string(direction == EdgeDirection::kOut ? "out" : "in");
  writer.key("name");
  writer.string(name);
  writer.key("type");
  writer.string(type);
  writer.key("edge_properties");
  writer.beginObject();
  for (const JsonMember& member : edge.members()) {
    if (leftOutOfProperties(member.name)) continue;
    writer.key(member.name);
    writer.raw(toJsonText(member.value));
  }
  writer.endObject();
  writer.endObject();
}

}  // namespace

Result<EdgeList> listEntityEdges(const ToolContext& context, std::int64_t id,
                                 std::optional<std::string_view> relation,
                                 std::optional<EdgeDirection> direction, const EdgeWindow& window) {
  EdgeList list;
  JsonWriter writer(list.entries);
  writer.beginArray();
  std::size_t used = 2;
  std::size_t index = 0;
  std::size_t shown = 0;
  for (const EdgeDirection side : {EdgeDirection::kOut, EdgeDirection::kIn}) {
    if (direction && *direction != side) continue;
    auto result = queryOrFail(context, edgesOfQuery(id, relation, side == EdgeDirection::kOut));
    if (!result) return fail(result.error());
    auto parsed = readResult(*result);
    if (!parsed) return fail(parsed.error());
    if (!parsed->isArray()) continue;
    for (const JsonValue& row : parsed->items()) {
      const JsonValue* edge = row.find("e");
      const JsonValue* end = row.find("v");
      if (edge == nullptr || !edge->isObject() || end == nullptr || !end->isObject()) continue;
      const JsonValue* label = edge->find("t.label");
      if (label == nullptr || !label->isString() || label->asString() == "CONTINUES") continue;
      const JsonValue* other = edge->find(side == EdgeDirection::kOut ? "IN" : "OUT");
      // The end's id is keyed by the id token, as the edge's own is.
      const JsonValue* otherId = other != nullptr ? other->find("t.id") : nullptr;
      if (otherId == nullptr || !otherId->isInteger()) continue;
      const auto name = getStringField(*end, "name");
      if (!name) continue;
      const std::size_t at = index++;
      if (at < window.offset) continue;
      if (list.nextOffset) {
        ++list.leftOut;
        continue;
      }
      std::string entry;
      JsonWriter entryWriter(entry);
      writeEntry(entryWriter, *edge, label->asString(), side, *name,
                 getStringField(*end, "type").value_or(""));
      const std::size_t cost = lineBytes(entry) + 1;
      const bool firstFits = shown == 0 && window.firstAlways;
      if (shown >= window.limit || (!firstFits && used + cost > window.budget)) {
        list.nextOffset = at;
        ++list.leftOut;
        continue;
      }
      used += cost;
      ++shown;
      writer.raw(entry);
    }
  }
  writer.endArray();
  return list;
}

Result<std::string> entityEdges(const ToolContext& context, std::string_view name,
                                std::optional<std::string_view> relation,
                                std::optional<EdgeDirection> direction, std::size_t offset,
                                std::size_t limit) {
  auto id = findEntityId(context, name);
  if (!id) return fail(id.error());
  EdgeList list{"[]", 0, std::nullopt};
  if (*id) {
    const std::size_t text = toolTextBytes(context.replies);
    const std::size_t frame = kEdgesNoticeLineBytes + bodyLineBytes(name);
    const EdgeWindow window{offset, limit, text > frame ? text - frame : 0, true};
    auto listed = listEntityEdges(context, **id, relation, direction, window);
    if (!listed) return fail(listed.error());
    list = std::move(*listed);
  }
  std::string out = "{\"entity\":";
  appendJsonText(out, name);
  out += strCat(",\"found\":", id->has_value(), ",\"edges\":", list.entries);
  if (list.nextOffset) {
    out += strCat(",\"left_out\":", list.leftOut, ",\"next_offset\":", *list.nextOffset,
                  ",\"notice\":\"More edges than this page holds: call again with offset=",
                  *list.nextOffset, " for the next page, or give 'relation' or 'direction'.\"");
  }
  out += '}';
  return out;
}

}  // namespace korvane::mcp::memory
