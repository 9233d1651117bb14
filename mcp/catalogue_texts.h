#pragma once
// The texts the server introduces itself with: the usage guide of the initialize
// reply, the document-memory addition to it, and the schema of memory_save's "about"
// argument (stored as JSON text laid out for reading). The tools' own catalogue texts
// are in the tool table.

#include <string_view>

namespace korvane::mcp {

// The usage guide: 29 lines joined by "\n", no line break at the end.
extern const std::string_view kUsageGuide;
// The paragraph of the document-memory addition (after its heading and workspace).
extern const std::string_view kDocumentMemoryParagraph;

// The property schema memory_save gains while a document memory is open.
extern const std::string_view kAboutSchemaJson;

}  // namespace korvane::mcp
