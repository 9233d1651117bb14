/*
 * Finds the sections that mention a concept and writes them as JSON. Each row from the engine
 * names its document by pid, which is resolved to a path through a cache the caller owns, so
 * sections of the same document cost one path query between them. Stored text is percent-decoded
 * on the way in, and the writer puts it out as it stands.
 */
#include "mcp/documents/section_refs.h"

#include "mcp/documents/document_statements.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::documents {

namespace {

// A missing or non-integer member gives the fallback, so a caller cannot tell a stored 0 from an
// absent value.
std::int64_t integerOr(const JsonValue& row, std::string_view key, std::int64_t otherwise) {
  const JsonValue* member = row.find(key);
  return member != nullptr && member->isInteger() ? member->asInteger() : otherwise;
}

std::string decodedOrEmpty(const JsonValue& row, std::string_view key) {
  const JsonValue* member = row.find(key);
  return member != nullptr && member->isString() ? memory::percentDecode(member->asString())
                                                 : std::string();
}

}  // namespace

Result<std::optional<std::string>> documentPathByPid(RagToolContext& context, std::string_view pid,
                                                     DocumentPathCache& cache) {
  const std::string key(pid);
  // A hit may hold no path: that the document has none is remembered too, and is not asked again.
  if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
  auto reply = sendStatement(context, documentPathStatement(pid));
  // A failure returns before the cache is filled, so a later call asks again.
  if (!reply) return fail(reply.error());
  std::optional<std::string> path;
  if (*reply && (*reply)->isArray() && !(*reply)->items().empty() &&
      (*reply)->items().front().isString()) {
    path = memory::percentDecode((*reply)->items().front().asString());
  }
  cache.emplace(key, path);
  return path;
}

Result<std::vector<SectionRef>> sectionsMentioning(RagToolContext& context, std::int64_t conceptId,
                                                   DocumentPathCache& cache) {
  std::vector<SectionRef> out;
  auto rows = sendStatement(context, sectionsMentioningStatement(conceptId));
  if (!rows) return fail(rows.error());
  if (!*rows || !(*rows)->isArray()) return out;
  for (const JsonValue& row : (*rows)->items()) {
    if (!row.isObject()) continue;
    const JsonValue* pid = row.find("pid");
    if (pid == nullptr || !pid->isString()) continue;
    auto path = documentPathByPid(context, pid->asString(), cache);
    if (!path) return fail(path.error());
    // A section whose document has no path is left out, whereas a failed path query above gives up
    // the whole list.
    if (!*path) continue;
    SectionRef ref;
    // Moves from the copy documentPathByPid returned, so the cached path stays intact for the next
    // section.
    ref.path = std::move(**path);
    ref.index = integerOr(row, "sidx", 0);
    ref.title = decodedOrEmpty(row, "stitle");
    ref.summary = decodedOrEmpty(row, "summary");
    ref.start = integerOr(row, "start", 0);
    ref.end = integerOr(row, "end", 0);
    out.push_back(std::move(ref));
  }
  return out;
}

// Each key must be followed by its value before the next key. No refs give an empty array, so the
// value is present either way.
void writeSectionRefs(JsonWriter& writer, const std::vector<SectionRef>& refs) {
  writer.beginArray();
  for (const SectionRef& ref : refs) {
    writer.beginObject();
    writer.key("path");
    writer.string(ref.path);
    writer.key("index");
    writer.integer(ref.index);
    writer.key("title");
    writer.string(ref.title);
    writer.key("summary");
    writer.string(ref.summary);
    writer.key("start");
    writer.integer(ref.start);
    writer.key("end");
    writer.integer(ref.end);
    writer.endObject();
  }
  writer.endArray();
}

}  // namespace korvane::mcp::documents
