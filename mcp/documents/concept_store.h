#pragma once
// Writing what an accepted section report names: the Section itself, the concepts it
// mentions (found through the concept index by key or alias, created when new) and
// the relations a document asserts between concepts. Every statement is sent as its
// step is reached; a failed one ends the call with GraphError and `detail` set, and
// what was written before it stays.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/documents/section_reports.h"
#include "mcp/documents/section_split.h"
#include "mcp/memory/concept_index.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::documents {

// What one call writes through: the engine, the concepts it knows so far, and the
// detail of the statement that failed.
struct ConceptWriter {
  const ToolContext& context;
  memory::ConceptIndex index;
  std::string detail;
};

// The concept a name stands for, created when neither the name's key nor any alias
// key is known; known concepts gain the keys they lack as aliases. None for a name
// whose key is empty (nothing is written).
Result<std::optional<std::int64_t>> findOrCreateConcept(ConceptWriter& writer,
                                                        std::string_view name,
                                                        const std::vector<std::string>& aliases,
                                                        std::string_view kind);

// Links the section to at most 12 distinct concepts of the report's "concepts";
// gives the number of mentions edges added.
Result<std::uint64_t> linkSectionConcepts(ConceptWriter& writer, std::int64_t sectionId,
                                          const JsonValue& report);

// Replaces the stored section `index` of the document with the accepted report and
// links its concepts; gives the number of concepts linked.
Result<std::uint64_t> storeSection(ConceptWriter& writer, std::string_view pid,
                                   std::int64_t documentId, std::int64_t index,
                                   const SectionSpan& span, const SectionReport& report,
                                   const JsonValue& reportObject);

// The relation's type as stored: lower-case words joined by '_', only letters,
// digits, '_' and '-'; "related" when nothing is left.
std::string relationType(const JsonValue& relation);

struct RelationOutcome {
  bool added = false;
  std::optional<std::string> rejection;
};

// Stores one relation the document asserts: a new edge, or the document's assertion
// appended to the edge of the same ordered pair.
Result<RelationOutcome> storeRelation(ConceptWriter& writer, std::string_view pid,
                                      const JsonValue& relation);

}  // namespace korvane::mcp::documents
