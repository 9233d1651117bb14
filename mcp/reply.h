#pragma once
// The two reply envelopes of the MCP server, written compact (no blanks), members in
// the order below, the id written back as the same JSON value the request carried
// (null when it had none).
//
//   writeErrorResponse  {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}}
//   writeToolResult     {"jsonrpc":"2.0","id":<id>,"result":{"content":[{"type":"text",
//                        "text":<text>}],"isError":<isError>}}
//
// There is no "data" member in an error. A tool's own reply text (JSON in practice)
// goes into "text" as one JSON string. Running out of memory throws std::bad_alloc,
// which the request's top turns into OutOfMemory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "base/json_value.h"

namespace korvane::mcp {

// The most bytes one reply line may take. The official MCP clients stop reading a
// message at 10 MiB and close the connection, which ends the session; this leaves
// room below that for the envelope and for a client's own framing. Lists answer in
// pages and long bodies are cut to stay under it (mcp/memory/reply_budget.h), and a
// reply that would still pass it is answered ReplyTooLarge instead.
inline constexpr std::size_t kMaxReplyBytes = 8u << 20;

// The JSON-RPC 2.0 error codes the server answers with.
inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

std::string writeErrorResponse(const JsonValue& id, std::int32_t code, std::string_view message);

std::string writeToolResult(const JsonValue& id, std::string_view text, bool isError);

// The message of -32601 for a tools/call naming no tool this server has:
// "Method not found: no tool is named '<name>'".
std::string unknownToolMessage(std::string_view name);

// {"error":<text>}: the reply of a tool whose worker failed with an error name.
void writeErrorMember(std::string_view text, JsonWriter& writer);
std::string errorMemberText(std::string_view text);

// Writes "jsonrpc" and "id" into an object the caller has begun, for replies built
// member by member (the initialize and tools/list results).
void writeEnvelopeHead(JsonWriter& writer, const JsonValue& id);

}  // namespace korvane::mcp
