#pragma once
// Loading a document by the path a tool was given: a memory note ("memory:<name>")
// or a file of a chosen folder (document_file.h), with what the reading tools need of
// it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/documents/rag_tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::documents {

struct DocumentLoad {
  std::string path;  // canonical file path, or "memory:<name>"
  std::string text;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::string noteName;  // empty for a file
  bool light = false;
  bool pdf = false;
};

// Errors: those of loadMemoryNote and loadDocumentFile; GraphError with the detail
// set when the note's lookup fails in the engine.
Result<DocumentLoad> loadDocumentText(RagToolContext& context, std::string_view path);

// The reply to a path loadDocumentText failed on with `error`, when the error is the
// path's (FileNotFound, NotInAChosenFolder): its name and what a path must be, an
// absolute path inside one of the document folders, which it names. None for any
// other error.
std::optional<ToolReply> pathRefusal(const RagToolContext& context, std::string_view path,
                                     Error error);

}  // namespace korvane::mcp::documents
