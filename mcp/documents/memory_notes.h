#pragma once
// Memory notes read as documents: a memory whose name carries one of the user's
// words, its body taken as the document's text under the path "memory:<name>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::documents {

inline constexpr std::string_view kMemoryPathPrefix = "memory:";
// A memory body may be this long and still be read as a document.
inline constexpr std::size_t kMemoryNoteLimit = 2'097'152;

// Whether the path names a memory note ("memory:" and at least nothing after it).
bool isMemoryPath(std::string_view path);

struct MemoryNote {
  std::string path;  // "memory:<name>"
  std::string name;
  std::string text;  // the body, untrimmed
};

// g.V().hasLabel('Root').has('name', <name>).id(), the name quoted as the memory
// tools store it. A failure row gives GraphError with `detail` set.
Result<std::optional<std::int64_t>> findMemoryNodeId(const ToolContext& context,
                                                     std::string_view name, std::string& detail);

// Loads the note a "memory:" path names. Errors: NotAMemoryDocument, MemoryNoteNotFound,
// MemoryNoteEmpty, FileTooLarge, FileNotReadable (not UTF-8), GraphError.
Result<MemoryNote> loadMemoryNote(const ToolContext& context, const std::vector<std::string>& words,
                                  std::string_view path, std::string& detail);

}  // namespace korvane::mcp::documents
