#pragma once
// The texts the server introduces itself with: the usage guide of the initialize
// reply, the document-memory addition to it, and the tool catalogue in four groups
// (memory, note, data-source and document tools) plus the schema of memory_save's
// "about" argument. The groups are stored as JSON text laid out for reading; the
// replies are written from them compactly with their members in the stored order.

#include <string_view>

namespace korvane::mcp {

// The usage guide: 29 lines joined by "\n", no line break at the end.
extern const std::string_view kUsageGuide;
// The paragraph of the document-memory addition (after its heading and workspace).
extern const std::string_view kDocumentMemoryParagraph;

// Arrays of tool objects ({"name", "description", "inputSchema"}).
extern const std::string_view kMemoryToolsJson;    // 18
extern const std::string_view kNoteToolsJson;      // 3
extern const std::string_view kSourceToolsJson;    // 2
extern const std::string_view kDocumentToolsJson;  // 7
// The property schema memory_save gains while a document memory is open.
extern const std::string_view kAboutSchemaJson;

}  // namespace korvane::mcp
