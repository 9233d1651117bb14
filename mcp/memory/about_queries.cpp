#include "mcp/memory/about_queries.h"

#include <unordered_map>

#include "base/str_cat.h"
#include "mcp/memory/concept_index.h"
#include "mcp/memory/gremlin_texts.h"
#include "mcp/memory/quoting.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::memory {

namespace {

// The first element of an array result, or the result itself.
const JsonValue* firstItem(const JsonValue& result) {
  if (!result.isArray()) return &result;
  return result.items().empty() ? nullptr : &result.items().front();
}

}  // namespace

std::string memoryNodeIdQuery(std::string_view name) {
  return strCat("g.V().hasLabel('Root').has('name', ", quoteGremlinString(name), ").id()");
}

std::string conceptNameQuery(std::int64_t id) {
  return strCat("g.V(", decimal(id), ").values('cname')");
}

std::string documentPathQuery(std::string_view pid) {
  return strCat("g.V().hasLabel('Document').has('pid', ", percentQuote(pid), ").values('dpath')");
}

std::string sectionsMentioningQuery(std::int64_t conceptId) {
  return strCat("g.V(", decimal(conceptId), ").in('mentions').limit(", kSectionsPerConcept,
                ").elementMap()");
}

Result<std::optional<std::int64_t>> findMemoryNodeId(const ToolContext& context,
                                                     std::string_view name, std::string& detail) {
  auto result = runCheckedQuery(context, memoryNodeIdQuery(name), detail);
  if (!result) return fail(result.error());
  if (!*result) return std::optional<std::int64_t>();
  const JsonValue* first = firstItem(**result);
  if (first == nullptr || !first->isInteger()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(first->asInteger());
}

Result<std::optional<std::string>> conceptNameById(const ToolContext& context, std::int64_t id,
                                                   std::string& detail) {
  auto result = runCheckedQuery(context, conceptNameQuery(id), detail);
  if (!result) return fail(result.error());
  if (!*result || !(*result)->isArray()) return std::optional<std::string>();
  const JsonValue* first = firstItem(**result);
  if (first == nullptr || !first->isString()) return std::optional<std::string>();
  return std::optional<std::string>(first->asString());
}

Result<std::optional<std::string>> documentPathByPid(const ToolContext& context,
                                                     std::string_view pid, std::string& detail) {
  auto result = runCheckedQuery(context, documentPathQuery(pid), detail);
  if (!result) return fail(result.error());
  if (!*result || !(*result)->isArray()) return std::optional<std::string>();
  const JsonValue* first = firstItem(**result);
  if (first == nullptr || !first->isString()) return std::optional<std::string>();
  return std::optional<std::string>(percentDecode(first->asString()));
}

Result<std::vector<SectionRef>> sectionsMentioning(const ToolContext& context,
                                                   std::int64_t conceptId, std::string& detail) {
  auto rows = runCheckedQuery(context, sectionsMentioningQuery(conceptId), detail);
  if (!rows) return fail(rows.error());
  std::vector<SectionRef> sections;
  if (!*rows || !(*rows)->isArray()) return sections;
  // Sections of one document share its path: it is read once per call.
  std::unordered_map<std::string, std::optional<std::string>> paths;
  for (const JsonValue& row : (*rows)->items()) {
    if (!row.isObject()) continue;
    const JsonValue* pid = row.find("pid");
    if (pid == nullptr || !pid->isString()) continue;
    auto known = paths.find(pid->asString());
    if (known == paths.end()) {
      auto path = documentPathByPid(context, pid->asString(), detail);
      if (!path) return fail(path.error());
      known = paths.emplace(pid->asString(), std::move(*path)).first;
    }
    if (!known->second) continue;
    SectionRef section;
    section.path = *known->second;
    section.index = getIntegerField(row, "sidx").value_or(0);
    section.title = percentDecode(getStringField(row, "stitle").value_or(""));
    section.summary = percentDecode(getStringField(row, "summary").value_or(""));
    section.start = getIntegerField(row, "start").value_or(0);
    section.end = getIntegerField(row, "end").value_or(0);
    sections.push_back(std::move(section));
  }
  return sections;
}

void writeSectionRefs(JsonWriter& writer, const std::vector<SectionRef>& sections) {
  writer.beginArray();
  for (const SectionRef& section : sections) {
    writer.beginObject();
    writer.key("path");
    writer.string(section.path);
    writer.key("index");
    writer.integer(section.index);
    writer.key("title");
    writer.string(section.title);
    writer.key("summary");
    writer.string(section.summary);
    writer.key("start");
    writer.integer(section.start);
    writer.key("end");
    writer.integer(section.end);
    writer.endObject();
  }
  writer.endArray();
}

}  // namespace korvane::mcp::memory
