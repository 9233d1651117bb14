#pragma once
// Reading the JSON text of query results (access/query_result.h), and sending the
// texts whose failure must not pass unseen.
//
// A Backend answers an engine failure with the failure row ["ERROR:<Name>"] rather
// than an error. The readers here take it as data, as a lookup that found nothing
// would be, except runCheckedQuery and queryOrFail, which turn it into an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

// How result texts are read: member order kept, a repeated member's last value
// wins, nesting as deep as the engine's values go.
inline constexpr JsonReadRules kResultRules{DuplicateMembers::kLastWins, 512, false, false};

// The result text as a value, every string in it that is a stored form (quoting.h)
// given as the text it stands for: names, types, labels and property values reach
// every tool's reply as they were written, whichever tool reads them.
Result<JsonValue> readResult(std::string_view result);

// The first element of the result array when it is a string; none for a text
// shorter than 3 bytes ("[]"), a value that is no array, an empty array or a first
// element of another kind. A failure row gives its text ("ERROR:<Name>").
// Errors: the reader's, for a text that is not JSON.
Result<std::optional<std::string>> firstResultString(std::string_view result);

// The first element as a signed 64-bit integer: a JSON integer, or a string of a
// decimal integer; none otherwise (a failure row included).
Result<std::optional<std::int64_t>> firstResultId(std::string_view result);

// A member of a valueMap() or elementMap() row: the value itself, or the first
// element of an array value; nullptr when absent or an empty array.
const JsonValue* rowValue(const JsonValue& row, std::string_view key);

// The member as text when rowValue gives a string.
std::optional<std::string_view> getStringField(const JsonValue& row, std::string_view key);

// The member as an integer when rowValue gives an integer or a string holding a
// decimal integer.
std::optional<std::int64_t> getIntegerField(const JsonValue& row, std::string_view key);

// A decimal integer with an optional leading '-', the whole text.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// The error a failure row names: its Error when this build knows the name, else
// GraphError; none for a text that is no failure row.
std::optional<Error> failureRowError(std::string_view result);

// Sends `gremlin` with query and parses the answer. An empty answer gives none. A
// failure row fails with GraphError after `detail` is set to the row's first 120
// bytes, " <- " and the query's first 160 bytes, and `named` (when given) to the
// error the row names (failureRowError), for a caller that treats one engine failure
// apart from the others.
Result<std::optional<JsonValue>> runCheckedQuery(const ToolContext& context,
                                                 std::string_view gremlin, std::string& detail,
                                                 std::optional<Error>* named = nullptr);

// Sends a text whose outcome a reply reports (every write, and the reads a reply
// rests on) with query and gives its result text; a failure row fails with the
// error it names (failureRowError), so an engine failure is never reported as
// success or as "not found".
Result<std::string> queryOrFail(const ToolContext& context, std::string_view gremlin);

// Sends `gremlin` with query.
Result<std::string> runQuery(const ToolContext& context, std::string_view gremlin);

// The identifier of the first vertex named `name` (findEntityIdQuery), or none. A
// failure row fails with its error: a lookup that could not be made is never taken
// for an entity that does not exist.
Result<std::optional<std::int64_t>> findEntityId(const ToolContext& context, std::string_view name);

}  // namespace korvane::mcp::memory
