#include "mcp/memory/concept_index.h"

#include <cmath>

#include "mcp/memory/memory_statements.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::memory {

namespace {

std::optional<std::int64_t> integerOf(const JsonValue& value) {
  if (value.isInteger()) return value.asInteger();
  if (value.isFloat()) {
    const double d = value.asFloat();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
      return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
  }
  if (value.isString()) return parseDecimal(value.asString());
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> memberAsInteger(const JsonValue& object, std::string_view key) {
  if (!object.isObject()) return std::nullopt;
  const JsonValue* member = object.find(key);
  return member == nullptr ? std::nullopt : integerOf(*member);
}

std::optional<std::int64_t> valueAsInteger(const JsonValue& value) {
  if (value.isArray()) {
    return value.items().empty() ? std::nullopt : integerOf(value.items().front());
  }
  return integerOf(value);
}

Result<ConceptIndex> buildConceptIndex(const ToolContext& context, std::string& detail) {
  auto rows = runCheckedQuery(context, conceptRowsQuery(), detail);
  if (!rows) return fail(rows.error());
  ConceptIndex index;
  if (!*rows || !(*rows)->isArray()) return index;
  for (const JsonValue& row : (*rows)->items()) {
    if (!row.isObject()) continue;
    const JsonValue* id = row.find("t.id");
    if (id == nullptr || !id->isInteger()) continue;
    const std::int64_t conceptId = id->asInteger();
    if (auto key = getStringField(row, "ckey")) index.ids[percentDecode(*key)] = conceptId;
    const std::string_view stored = getStringField(row, "aliases").value_or("");
    index.aliases[conceptId] = percentDecode(stored);
    std::size_t at = 0;
    while (at <= stored.size()) {
      std::size_t end = stored.find('|', at);
      if (end == std::string_view::npos) end = stored.size();
      if (end > at) index.ids[percentDecode(stored.substr(at, end - at))] = conceptId;
      at = end + 1;
    }
  }
  return index;
}

}  // namespace korvane::mcp::memory
