#pragma once
// The reads that about links share with the document memory's search and note
// targets: a memory's vertex by its stored name, a concept's display name, a
// document's path by its pid and the sections that mention a concept.
//
// Each sends one query (documentPathByPid is called once per row). A failure row
// fails with GraphError after `detail` is set (runCheckedQuery); a Backend failure
// is returned as its error name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_text.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

// One section that mentions a concept, as about links and searches write it.
struct SectionRef {
  std::string path;
  std::int64_t index = 0;
  std::string title;
  std::string summary;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// At most this many sections are listed for one concept.
inline constexpr std::int64_t kSectionsPerConcept = 12;

// g.V().hasLabel('Root').has('name', <q-name>).id(): the literal is the one the
// memory tools store the name with (quoteGremlinString).
std::string memoryNodeIdQuery(std::string_view name);
// g.V(<id>).values('cname')
std::string conceptNameQuery(std::int64_t id);
// g.V().hasLabel('Document').has('pid', <p-pid>).values('dpath'). The pid is read from
// the graph, so it is percent-quoted like every stored text: a pid of hex digits is
// written as it is, any other can never carry a quote into the query.
std::string documentPathQuery(std::string_view pid);
// g.V(<id>).in('mentions').limit(12).elementMap()
std::string sectionsMentioningQuery(std::int64_t conceptId);

// The Root's id: the result's first element, or the result itself, when it is an
// integer; none otherwise.
Result<std::optional<std::int64_t>> findMemoryNodeId(const ToolContext& context,
                                                     std::string_view name, std::string& detail);

// The concept's stored (encoded) cname when its first result element is a string.
Result<std::optional<std::string>> conceptNameById(const ToolContext& context, std::int64_t id,
                                                   std::string& detail);

// The document's path, percent-decoded, when the first result element is a string.
Result<std::optional<std::string>> documentPathByPid(const ToolContext& context,
                                                     std::string_view pid, std::string& detail);

// The sections that mention the concept, at most 12, in the engine's order; rows
// without a pid or whose document path is not found are left out.
Result<std::vector<SectionRef>> sectionsMentioning(const ToolContext& context,
                                                   std::int64_t conceptId, std::string& detail);

// [{"path","index","title","summary","start","end"},...]
void writeSectionRefs(JsonWriter& writer, const std::vector<SectionRef>& sections);

}  // namespace korvane::mcp::memory
