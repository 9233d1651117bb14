#pragma once
// The seven document tools. Each answers a reply (with its own error mark) or fails
// with an error name, which the dispatch turns into the reply the assistant sees
// (GraphError with the context's detail).

#include "base/error.h"
#include "mcp/documents/rag_tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::documents {

// What the memory holds and how it is configured.
Result<ToolReply> ragStatus(RagToolContext& context);
// The documents of the chosen folders and the memory notes, with their statuses.
Result<ToolReply> ragListDocuments(RagToolContext& context);
// Opens a document: outline and extraction instructions, or "unchanged"/"resume".
Result<ToolReply> ragBeginDocument(RagToolContext& context);
// Hands out section texts and records which were handed out.
Result<ToolReply> ragReadSections(RagToolContext& context);
// Judges and stores the reports of read sections and the relations between concepts.
Result<ToolReply> ragSubmitConcepts(RagToolContext& context);
// Keyword search over concepts and sections.
Result<ToolReply> ragSearch(RagToolContext& context);
// Removes a document and what only it holds.
Result<ToolReply> ragForgetDocument(RagToolContext& context);

}  // namespace korvane::mcp::documents
