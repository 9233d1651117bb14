#pragma once
// The reply texts the document tools share. Fixed replies keep one blank after the
// colon ({"error": "<text>"}, {"results": <rows>}); replies built with the JSON writer
// have none ({"error":"GraphError","detail":...}).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::documents {

// {"error": "<message>"} marked as an error. The message is one of the tools' fixed
// texts or an error name; it is written as JSON string content all the same.
ToolReply errorToolText(std::string_view message);

// {"error": "<text>"}, the text as it is (error names).
std::string formatErrorReply(std::string_view text);

// {"error":"GraphError","detail":"<detail>"} marked as an error.
ToolReply formatGraphErrorReply(std::string_view detail);

// The first 120 bytes of the engine's result, " <- ", the first 160 bytes of the query.
std::string formatGraphErrorDetail(std::string_view result, std::string_view query);

// {"results": <text>}, the rows inserted as JSON.
std::string formatResultsReply(std::string_view rows);

// An integer result, or the first element of an array result when that is an integer.
// Errors: the reader's, for a text that is not JSON.
Result<std::optional<std::int64_t>> readQueryInteger(std::string_view result);

}  // namespace korvane::mcp::documents
