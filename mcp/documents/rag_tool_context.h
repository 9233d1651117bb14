#pragma once
// What one call of a document tool works with: the tool context (engine, clock), the
// document memory's settings, the call's arguments, and the detail of the statement
// that failed, which the dispatch answers a GraphError with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/data_sources.h"
#include "mcp/tool_context.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp::documents {

struct RagToolContext {
  const ToolContext& tool;
  const RagMemory& memory;
  // The call's "arguments" object (an empty object when it had none).
  const JsonValue& arguments;
  // Set by a worker before it fails with GraphError.
  std::string detail;
  // The error the engine named when the last statement sendStatement sent failed.
  std::optional<Error> engineError;
};

// Sends one statement with the failed-statement rule: a failure row fails with
// GraphError and sets the detail and the engine's error; an empty answer gives none; any other
// answer is parsed as JSON (the reader's error for a text that is not).
Result<std::optional<JsonValue>> sendStatement(RagToolContext& context, std::string_view statement);

// The member of the arguments when it is a string.
std::optional<std::string_view> stringArgument(const RagToolContext& context, std::string_view key);

// Whole seconds since the Unix epoch on the call's wall clock.
std::int64_t nowSeconds(const RagToolContext& context);

}  // namespace korvane::mcp::documents
