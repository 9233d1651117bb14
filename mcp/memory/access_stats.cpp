#include "mcp/memory/access_stats.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/json_text.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/reply_budget.h"
#include "mcp/memory/result_readers.h"

namespace korvane::mcp::memory {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kDecayPerDay = -0.1;
// What the count and notice of rows left out take on the reply line.
constexpr std::size_t kHottestNoticeLineBytes = 512;

struct Ranked {
  std::string name;
  std::string type;
  std::int64_t accessCount = 0;
  std::int64_t lastAccessed = 0;
  double score = 0;
  std::size_t order = 0;  // its place in the engine's rows, which breaks ties
};

}  // namespace

std::int64_t wallSeconds(const ToolContext& context) { return context.wallNanos() / 1'000'000'000; }

Result<void> bumpAccessStats(const ToolContext& context, std::string_view name) {
  auto bumped = queryOrFail(context, bumpAccessQuery(name, wallSeconds(context)));
  if (!bumped) return fail(bumped.error());
  return {};
}

void logBumpFailed(std::string_view scope, std::string_view name, Error error) {
  log::warn(scope, "bumpAccessStats failed for '", name, "': error.", errorName(error));
}

Result<std::string> hottestMemory(const ToolContext& context, std::int64_t n) {
  auto result = queryOrFail(context, accessRowsQuery());
  if (!result) return fail(result.error());
  auto parsed = readResult(*result);
  if (!parsed) return fail(parsed.error());
  const std::int64_t now = wallSeconds(context);
  std::vector<Ranked> rows;
  if (parsed->isArray()) {
    rows.reserve(parsed->items().size());
    for (const JsonValue& row : parsed->items()) {
      if (!row.isObject()) continue;
      const auto name = getStringField(row, "name");
      if (!name) continue;
      Ranked ranked;
      ranked.name = *name;
      ranked.type = getStringField(row, "type").value_or("unknown");
      ranked.accessCount = getIntegerField(row, "access_count").value_or(0);
      ranked.lastAccessed = getIntegerField(row, "last_accessed").value_or(0);
      // Values this system never writes (beyond the 64-bit range once added to)
      // saturate rather than overflow.
      std::int64_t age = 0;
      if (__builtin_sub_overflow(now, ranked.lastAccessed, &age)) {
        age = ranked.lastAccessed < 0 ? INT64_MAX : 0;
      }
      if (age < 0) age = 0;
      std::int64_t weight = 0;
      if (__builtin_add_overflow(ranked.accessCount, 1, &weight)) weight = INT64_MAX;
      ranked.score = std::exp(static_cast<double>(age) / kSecondsPerDay * kDecayPerDay) *
                     static_cast<double>(weight);
      ranked.order = rows.size();
      rows.push_back(std::move(ranked));
    }
  }
  // Highest score first, ties in the engine's order; only the first n are put in
  // order (a partial selection of a large memory, not a sort of all of it).
  const auto higher = [](const Ranked& a, const Ranked& b) {
    return a.score > b.score || (a.score == b.score && a.order < b.order);
  };
  if (n >= 0 && static_cast<std::uint64_t>(n) < rows.size()) {
    const auto end = rows.begin() + static_cast<std::ptrdiff_t>(n);
    std::partial_sort(rows.begin(), end, rows.end(), higher);
    rows.erase(end, rows.end());
  } else {
    std::sort(rows.begin(), rows.end(), higher);
  }

  // Rows are written while they fit the reply budget; the rest are counted.
  const std::size_t budget = toolTextBytes(context.replies) - kHottestNoticeLineBytes;
  std::string list = "[";
  std::size_t used = 2;
  std::size_t shown = 0;
  for (const Ranked& row : rows) {
    std::string entry;
    JsonWriter writer(entry);
    writer.beginObject();
    writer.key("name");
    writer.string(row.name);
    writer.key("type");
    writer.string(row.type);
    writer.key("access_count");
    writer.integer(row.accessCount);
    writer.key("last_accessed");
    writer.integer(row.lastAccessed);
    writer.key("score");
    writer.number(row.score);
    writer.endObject();
    const std::size_t cost = lineBytes(entry) + 1;
    if (shown > 0 && used + cost > budget) break;
    if (shown > 0) list += ',';
    list += entry;
    used += cost;
    ++shown;
  }
  list += ']';
  std::string out = strCat("{\"results\":", list);
  if (shown < rows.size()) {
    out += strCat(",\"left_out\":", rows.size() - shown, ",\"notice\":\"Only the first ", shown,
                  " rows fit in one reply; memory_list lists every memory page by page.\"");
  }
  out += '}';
  return out;
}

}  // namespace korvane::mcp::memory
