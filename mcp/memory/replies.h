#pragma once
// The reply texts and log lines the memory tools share.
//
// Fixed replies keep one blank after the colon, {"error": "<text>"} and
// {"message": "<text>"}; the text inside is written as JSON string content (its
// quotes, backslashes and control bytes escaped), so every reply is valid JSON.
// Replies built from rows ({"results":...}) have no blanks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::memory {

// {"error": "<text>"} with the error flag; {"message": "<text>"} without it.
ToolReply errorReply(std::string_view text);
ToolReply messageReply(std::string_view text);

// {"error": "<text>"}: the text alone, for callers that set the flag themselves.
std::string formatErrorReply(std::string_view text);

// {"results":<json>}, the JSON text copied in unchanged.
std::string formatResults(std::string_view json);
// {"message": "<n> of <m> entities saved."}
std::string formatBatchSaved(std::int64_t saved, std::int64_t total);
// {"message": "<n> of <m> entities saved, <k> of <l> relations created."}
std::string formatBatchSavedWithRelations(std::int64_t saved, std::int64_t total,
                                          std::int64_t created, std::int64_t relations);
// {"error": "<summary>; <first failure> (the log names every one)."}: a batch that could
// not be one transaction and saved only part of what it was given.
std::string formatBatchPartlySaved(std::string_view summary, std::string_view failure);
// {"error": "Relation endpoint '<name>' is not in this batch or in memory; nothing was written."}
std::string formatEndpointMissing(std::string_view name);
// {"error": "Entity '<name>' could not be saved (<ErrorName>); nothing was written."}
std::string formatBatchEntityFailed(std::string_view name, std::string_view errorName);
// {"error": "Relation '<source>' -> '<target>' could not be created (<ErrorName>); nothing
// was written."}
std::string formatBatchRelationFailed(std::string_view source, std::string_view target,
                                      std::string_view errorName);
// {"error": "The batch could not be written (<ErrorName>); nothing was written."}
std::string formatBatchNotWritten(std::string_view errorName);
// {"error": "Save failed: <ErrorName>"}; the name may carry its explanation after it.
std::string formatSaveFailed(std::string_view errorName);
// The error name of a failed save of `body`, with what to do after it where there is
// something to do: BodyTooLarge names the body's size and the limit.
std::string saveErrorText(Error error, std::string_view body);
// {"error": "No memory is named '<name>'<consequence>. memory_search finds memories by
// part of their name."}, with the error flag.
ToolReply noMemoryNamed(std::string_view name, std::string_view consequence = "");
// {"message": "No memory is named '<name>'; nothing was forgotten. memory_search finds
// memories by part of their name."}, without the error flag: what a forget asks for,
// that no memory has the name, holds.
ToolReply nothingToForget(std::string_view name);
// {"error": "Share failed: <ErrorName>"}
std::string formatShareFailed(std::string_view errorName);
// {"error": "Z3 invocation failed: <ErrorName>"}
std::string formatZ3Failed(std::string_view errorName);
// {"error": "Z3 invocation failed: <ErrorName> (line <n>: <what>)"}
std::string formatZ3Refused(std::string_view errorName, std::size_t line, std::string_view what);
// {"results":<json>,"imported":<count>}
std::string formatFetchReply(std::string_view json, std::int64_t imported);

// warning(mcp): memory_save_batch: failed to save '<name>': error.<Name>
void logBatchSaveFailed(std::string_view name, Error error);
// warning(mcp): memory_save_batch: relation failed: error.<Name>
void logBatchRelationFailed(Error error);

}  // namespace korvane::mcp::memory
