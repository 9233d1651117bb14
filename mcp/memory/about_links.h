#pragma once
// memory_save and memory_context while a document memory is open: the saved entity
// is linked to the concepts its `about` argument names (`about` edges from its Root
// to Concept vertices), and the context reply gains the document sections of the
// entity's concepts. Both run the plain tool first and then rewrite its reply.

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/data_sources.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::memory {

// The whole reply to a memory_save with an `about` member or a memory_context; none
// for any other call, which the dispatch then handles. The plain tool runs through
// the dispatch with a context that has no document memory; a plain reply that
// reports an error goes out unchanged.
Result<std::optional<std::string>> handleMemoryToolWithAbout(const ToolContext& context,
                                                             const JsonValue& message,
                                                             const JsonValue& id,
                                                             const RagMemory& documents);

// Replaces the saved entity's about links with links to the concepts `about` names:
// {"message":<plain message>,"about":{"linked":[names],"unresolved":[texts]}}. None
// when `about` is absent or null. A failed read or write is answered
// {"error":"GraphError","detail":...} with the error flag, never as linked.
// Errors: OutOfMemory.
Result<std::optional<ToolReply>> linkMemoryAbout(const ToolContext& context,
                                                 const JsonValue& arguments,
                                                 std::string_view plainText);

// The plain memory_context text with ,"about":[{"concept","sections"},...] before its
// closing brace; none when the entity has no about links or anything fails.
std::optional<std::string> appendContextAbout(const ToolContext& context,
                                              const RagMemory& documents,
                                              const JsonValue& arguments,
                                              std::string_view plainText);

}  // namespace korvane::mcp::memory
