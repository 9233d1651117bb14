#include "mcp/memory/entity_results.h"

#include <algorithm>
#include <unordered_map>

#include "base/base64.h"
#include "base/case_fold.h"
#include "base/str_cat.h"
#include "mcp/central_endpoint.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/reply_budget.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"

namespace korvane::mcp::memory {

namespace {

// The rows one query reads at first; each further query reads twice as many, up to
// the most, while the page goes on.
constexpr std::size_t kFirstRowsRead = 32;
constexpr std::size_t kMostRowsRead = 512;

// The piece count a row gives when it is 2 or more: an integer, or a string of a
// decimal integer (bare or as the first element of an array).
std::optional<std::int64_t> ropeCount(const JsonValue& row) {
  auto count = getIntegerField(row, "chunk_count");
  if (count && *count >= 2) return count;
  return std::nullopt;
}

// The text of the row's "body": its first element when it is a non-empty array, else
// the value itself.
JsonValue& bodyText(JsonValue& body) {
  return body.isArray() && !body.items().empty() ? body.items().front() : body;
}

// Says in the row that its body shows bytes [0, shown) of `total`.
void markCut(JsonValue& row, std::size_t shown, std::size_t total) {
  row.put("body_bytes", JsonValue::integer(static_cast<std::int64_t>(total)));
  row.put("notice", JsonValue::string(bodyCutNotice(0, shown, total)));
}

// Puts `body` (the whole body) in the row, cut to the preview when it is longer.
void showBody(JsonValue& row, JsonValue& body, std::string whole,
              std::optional<std::size_t> preview) {
  if (!preview || whole.size() <= *preview) {
    bodyText(body) = JsonValue::string(std::move(whole));
    return;
  }
  const std::size_t end = bodyCut(whole, SIZE_MAX, *preview);
  const std::size_t total = whole.size();
  whole.resize(end);
  bodyText(body) = JsonValue::string(std::move(whole));
  markCut(row, end, total);
}

// Makes the row's body readable as the shape asks.
Result<void> renderBody(const ToolContext& context, std::int64_t id, JsonValue& row,
                        std::optional<std::size_t> preview) {
  if (!row.isObject()) return {};
  JsonValue* body = row.find("body");
  if (body == nullptr) return {};
  const std::optional<std::int64_t> count = ropeCount(row);
  const auto first = getStringField(row, "body");
  std::optional<std::string> decoded = first ? base64Decode(*first) : std::nullopt;
  if (!count && decoded) {
    showBody(row, *body, std::move(*decoded), preview);
    return {};
  }
  // A preview that the first piece holds whole, a character's length short of its
  // end, needs only the body's size besides.
  if (count && preview && decoded && decoded->size() == kRopePieceBytes &&
      *preview + 3 < kRopePieceBytes) {
    auto size = ropeBodySize(context, id, *count);
    if (!size) return fail(size.error());
    if (*size) {
      const std::size_t end = bodyCut(*decoded, SIZE_MAX, *preview);
      decoded->resize(end);
      bodyText(*body) = JsonValue::string(std::move(*decoded));
      markCut(row, end, **size);
      return {};
    }
  }
  // A body of several pieces, or one that does not decode: read it whole.
  auto whole = readRopeBody(context, id);
  if (!whole) return fail(whole.error());
  if (*whole) showBody(row, *body, std::move(**whole), preview);
  return {};
}

// Cuts the body of a row that alone takes more than `budget` so that it fits, and
// says so in the row: "body_bytes" (the whole size) and "notice".
void cutRowBody(JsonValue& row, std::size_t budget) {
  JsonValue* body = row.find("body");
  if (body == nullptr) return;
  JsonValue& text = bodyText(*body);
  if (!text.isString()) return;
  const std::string whole = text.asString();
  // A body already cut to a preview keeps the whole size it gave.
  const JsonValue* given = row.find("body_bytes");
  const std::size_t total = given != nullptr && given->isInteger()
                                ? static_cast<std::size_t>(given->asInteger())
                                : whole.size();
  const std::size_t rest = lineBytes(toJsonText(row)) - bodyLineBytes(whole);
  const std::size_t room = budget > rest + kNoticeLineBytes ? budget - rest - kNoticeLineBytes : 0;
  const std::size_t end = bodyCut(whole, room, whole.size());
  text = JsonValue::string(whole.substr(0, end));
  markCut(row, end, total);
}

// The rows of `ids`, by id; ids whose vertex is gone are missing.
Result<std::unordered_map<std::int64_t, JsonValue>> readRows(const ToolContext& context,
                                                             std::span<const std::int64_t> ids) {
  auto result = queryOrFail(context, entityRowsQuery(ids));
  if (!result) return fail(result.error());
  auto parsed = readResult(*result);
  if (!parsed) return fail(parsed.error());
  std::unordered_map<std::int64_t, JsonValue> rows;
  if (!parsed->isArray()) return rows;
  for (JsonValue& item : parsed->items()) {
    JsonValue* id = item.find("id");
    JsonValue* row = item.find("row");
    if (id == nullptr || !id->isInteger() || row == nullptr) continue;
    rows.emplace(id->asInteger(), std::move(*row));
  }
  return rows;
}

// An assistant's page keeps to the reply budget with previews; a peer's page of whole
// bodies keeps to what a peer's memory_fetch reads of one answer.
RowShape shapeOf(const ToolContext& context, const PageRequest& page) {
  RowShape shape;
  shape.limit = page.limit;
  if (page.wholeBodies) {
    shape.budget = kMaxFetchAnswerBytes - kEnvelopeLineBytes - kNoticeLineBytes;
  } else {
    shape.budget = toolTextBytes(context.replies) - kNoticeLineBytes;
    shape.preview = context.replies.previewBytes;
  }
  return shape;
}

}  // namespace

Result<std::vector<std::int64_t>> readIds(std::string_view result) {
  auto parsed = readResult(result);
  if (!parsed) return fail(parsed.error());
  std::vector<std::int64_t> ids;
  if (!parsed->isArray()) return ids;
  ids.reserve(parsed->items().size());
  for (const JsonValue& item : parsed->items()) {
    if (item.isInteger()) ids.push_back(item.asInteger());
  }
  return ids;
}

Result<EntityPage> pageEntities(const ToolContext& context, std::span<const std::int64_t> ids,
                                std::size_t offset, const RowShape& shape) {
  EntityPage page;
  page.rows = "[";
  std::size_t used = 2;  // the brackets
  std::size_t shown = 0;
  std::size_t at = std::min(offset, ids.size());
  std::size_t batch = kFirstRowsRead;
  while (at < ids.size()) {
    const std::span<const std::int64_t> chunk = ids.subspan(at, std::min(batch, ids.size() - at));
    batch = std::min(batch * 2, kMostRowsRead);
    auto rows = readRows(context, chunk);
    if (!rows) return fail(rows.error());
    for (const std::int64_t id : chunk) {
      auto found = rows->find(id);
      if (found == rows->end()) {
        ++at;
        continue;
      }
      if (shown >= shape.limit) {
        page.nextOffset = at;
        break;
      }
      JsonValue& row = found->second;
      KORVANE_TRY_VOID(renderBody(context, id, row, shape.preview));
      std::string text = toJsonText(row);
      std::size_t cost = lineBytes(text) + (shown == 0 ? 0 : 1);
      if (used + cost > shape.budget) {
        if (shown > 0) {
          page.nextOffset = at;
          break;
        }
        // A page holds at least one row, its body cut to what fits.
        if (row.isObject()) {
          cutRowBody(row, shape.budget - std::min(used, shape.budget));
          text = toJsonText(row);
          cost = lineBytes(text);
        }
      }
      if (shown > 0) page.rows += ',';
      page.rows += text;
      used += cost;
      ++shown;
      ++at;
    }
    if (page.nextOffset) break;
  }
  page.rows += ']';
  return page;
}

Result<std::string> writeEntityResults(const ToolContext& context,
                                       std::span<const std::int64_t> ids, std::size_t offset,
                                       const RowShape& shape) {
  auto page = pageEntities(context, ids, offset, shape);
  if (!page) return fail(page.error());
  std::string out = strCat("{\"results\":", page->rows);
  if (page->nextOffset) {
    out += strCat(",\"next_offset\":", *page->nextOffset,
                  ",\"notice\":\"More results than this page holds: call again with offset=",
                  *page->nextOffset, " for the next page.\"");
  }
  out += '}';
  return out;
}

Result<std::vector<std::int64_t>> searchMemoryIds(const ToolContext& context,
                                                  std::string_view text) {
  const std::string folded = foldCase(text);
  std::vector<std::int64_t> ids;
  for (const std::string& query : nameSearchQueries(text)) {
    auto result = queryOrFail(context, query);
    if (!result) return fail(result.error());
    auto parsed = readResult(*result);
    if (!parsed) return fail(parsed.error());
    if (!parsed->isArray()) continue;
    for (const JsonValue& row : parsed->items()) {
      const JsonValue* id = row.find("id");
      const JsonValue* name = row.find("name");
      if (id == nullptr || !id->isInteger() || name == nullptr || !name->isString()) continue;
      if (foldedContains(name->asString(), folded)) ids.push_back(id->asInteger());
    }
  }
  // Each query answers in id order; a name two of them found is listed once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<std::string> searchMemory(const ToolContext& context, std::string_view text,
                                 const PageRequest& page) {
  auto ids = searchMemoryIds(context, text);
  if (!ids) return fail(ids.error());
  return writeEntityResults(context, *ids, page.offset, shapeOf(context, page));
}

Result<std::string> listMemory(const ToolContext& context, std::optional<std::string_view> type,
                               const PageRequest& page) {
  auto result = queryOrFail(context, listRootIdsQuery(type));
  if (!result) return fail(result.error());
  auto ids = readIds(*result);
  if (!ids) return fail(ids.error());
  return writeEntityResults(context, *ids, page.offset, shapeOf(context, page));
}

}  // namespace korvane::mcp::memory
