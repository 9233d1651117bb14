#include "mcp/memory/entity_results.h"

#include <algorithm>

#include "base/base64.h"
#include "base/str_cat.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/reply_budget.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"

namespace korvane::mcp::memory {

namespace {

// The piece count a row gives when it is 2 or more: an integer, or a string of a
// decimal integer (bare or as the first element of an array).
std::optional<std::int64_t> ropeCount(const JsonValue& row) {
  auto count = getIntegerField(row, "chunk_count");
  if (count && *count >= 2) return count;
  return std::nullopt;
}

// Puts the decoded body in the row's "body" member: into its first element when it
// is a non-empty array, else in place of the value.
void replaceBody(JsonValue& body, std::string decoded) {
  if (body.isArray() && !body.items().empty()) {
    body.items().front() = JsonValue::string(std::move(decoded));
  } else {
    body = JsonValue::string(std::move(decoded));
  }
}

// Whether the row's body was replaced.
Result<bool> makeReadable(const ToolContext& context, JsonValue& row) {
  if (!row.isObject()) return false;
  JsonValue* body = row.find("body");
  if (body == nullptr) return false;
  const auto name = getStringField(row, "name");
  if (!name) return false;
  std::optional<std::int64_t> count = ropeCount(row);
  if (!count) {
    if (const auto text = getStringField(row, "body")) {
      if (auto decoded = base64Decode(*text)) {
        replaceBody(*body, std::move(*decoded));
        return true;
      }
    }
  }
  // A body of several pieces, or one that does not decode: read it by the name.
  auto whole = readRopeBodyByName(context, *name, count.value_or(1));
  if (!whole) return fail(whole.error());
  if (!*whole) return false;
  replaceBody(*body, std::move(**whole));
  return true;
}

// Cuts the decoded body of a row that alone takes more than `budget` so that it
// fits, and says so in the row: "body_bytes" (the whole size) and "notice".
void cutRowBody(JsonValue& row, std::size_t budget) {
  JsonValue* body = row.find("body");
  if (body == nullptr) return;
  JsonValue* text = body->isArray() && !body->items().empty() ? &body->items().front() : body;
  if (!text->isString()) return;
  const std::string whole = text->asString();
  const std::size_t rest = lineBytes(toJsonText(row)) - bodyLineBytes(whole);
  const std::size_t room = budget > rest + kNoticeLineBytes ? budget - rest - kNoticeLineBytes : 0;
  const std::size_t end = bodyCut(whole, room, whole.size());
  *text = JsonValue::string(whole.substr(0, end));
  row.put("body_bytes", JsonValue::integer(static_cast<std::int64_t>(whole.size())));
  row.put("notice", JsonValue::string(bodyCutNotice(0, end, whole.size())));
}

}  // namespace

Result<EntityPage> pageEntityResults(const ToolContext& context, std::string_view result,
                                     std::size_t offset, std::size_t budget) {
  auto parsed = readResult(result);
  if (!parsed) return fail(parsed.error());
  EntityPage page;
  if (!parsed->isArray()) {
    page.rows = toJsonText(*parsed);
    return page;
  }
  JsonValue::Array& rows = parsed->items();
  std::size_t used = 2;  // the brackets
  page.rows = "[";
  std::size_t at = std::min(offset, rows.size());
  for (; at < rows.size(); ++at) {
    JsonValue& row = rows[at];
    auto replaced = makeReadable(context, row);
    if (!replaced) return fail(replaced.error());
    const bool first = at == std::min(offset, rows.size());
    std::string text = toJsonText(row);
    std::size_t cost = lineBytes(text) + (first ? 0 : 1);
    if (used + cost > budget) {
      if (!first) break;
      // A page holds at least one row, its body cut to what fits.
      if (row.isObject()) {
        cutRowBody(row, budget - used);
        text = toJsonText(row);
        cost = lineBytes(text);
      }
    }
    if (!first) page.rows += ',';
    page.rows += text;
    used += cost;
  }
  page.rows += ']';
  if (at < rows.size()) page.nextOffset = at;
  return page;
}

Result<std::string> writeEntityResults(const ToolContext& context, std::string_view result,
                                       std::size_t offset) {
  auto page = pageEntityResults(context, result, offset, kToolTextLineBytes - kNoticeLineBytes);
  if (!page) return fail(page.error());
  std::string out = strCat("{\"results\":", page->rows);
  if (page->nextOffset) {
    out += strCat(",\"next_offset\":", *page->nextOffset,
                  ",\"notice\":\"More results than one reply holds: call again with offset=",
                  *page->nextOffset, " for the next page.\"");
  }
  out += '}';
  return out;
}

Result<std::string> searchMemory(const ToolContext& context, std::string_view text,
                                 std::size_t offset) {
  auto result = queryOrFail(context, nameSearchQuery(text));
  if (!result) return fail(result.error());
  return writeEntityResults(context, *result, offset);
}

Result<std::string> listMemory(const ToolContext& context, std::optional<std::string_view> type,
                               std::size_t offset) {
  auto result = queryOrFail(context, listRootsQuery(type));
  if (!result) return fail(result.error());
  return writeEntityResults(context, *result, offset);
}

}  // namespace korvane::mcp::memory
