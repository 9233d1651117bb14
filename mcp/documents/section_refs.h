#pragma once
// The sections that mention a concept, as search results and about links list them:
// {"path","index","title","summary","start","end"}.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json_text.h"
#include "mcp/documents/rag_tool_context.h"

namespace korvane::mcp::documents {

struct SectionRef {
  std::string path;
  std::int64_t index = 0;
  std::string title;
  std::string summary;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Decoded document paths by pid, asked for once per call.
using DocumentPathCache = std::unordered_map<std::string, std::optional<std::string>>;

// The decoded path of the Document with this pid; none when it has no text path. The
// pid, read from the graph, is written percent-quoted.
Result<std::optional<std::string>> documentPathByPid(RagToolContext& context, std::string_view pid,
                                                     DocumentPathCache& cache);

// At most 12 sections that mention the concept, in the engine's order; a section
// whose document has no path is left out.
Result<std::vector<SectionRef>> sectionsMentioning(RagToolContext& context, std::int64_t conceptId,
                                                   DocumentPathCache& cache);

void writeSectionRefs(JsonWriter& writer, const std::vector<SectionRef>& refs);

}  // namespace korvane::mcp::documents
