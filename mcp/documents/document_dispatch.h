#pragma once
// How the document and data-source tools meet a call: the document tools run on the
// open document memory with their failures turned into replies, and the two
// data-source tools of a desktop endpoint. Each reads its arguments as they came.

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/documents/rag_tool_context.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::documents {

using DocumentWorker = Result<ToolReply> (*)(RagToolContext&);

// The outcome of a document tool as the assistant sees it: arguments that are no
// object are refused, a GraphError is answered with the failed statement's detail and
// any other failure with its name. `context` has an open document memory.
// Errors: OutOfMemory.
Result<ToolReply> runDocumentTool(const ToolContext& context, DocumentWorker worker,
                                  const JsonValue& arguments);

// list_sources: {"sources":[<name>,...]} of the context's data sources.
Result<ToolReply> listSources(const ToolContext& context, const JsonValue& arguments);

// query_source: a read of one listed data source through the read-only source backend.
Result<ToolReply> querySource(const ToolContext& context, const JsonValue& arguments);

}  // namespace korvane::mcp::documents
