#pragma once
// Every concept of the document memory by its key and by each of its alias keys, in
// one read: what linking a memory to concepts and storing a section report resolve
// names through, so that a name is looked up once and not by one query per name.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

struct ConceptIndex {
  // Key or alias key (plain, percent-decoded) to the concept's vertex id; where two
  // concepts share a key, the one read later wins.
  std::unordered_map<std::string, std::int64_t> ids;
  // A concept's aliases text ("|a|b|", plain), or empty.
  std::unordered_map<std::int64_t, std::string> aliases;
};

// Reads every Concept row. A failure row fails with GraphError after `detail` is set.
// A result that is not an array gives an empty index.
Result<ConceptIndex> buildConceptIndex(const ToolContext& context, std::string& detail);

// A member as an integer: an integer; an integral float below 2^53 in magnitude; a
// string of a decimal integer. None otherwise.
std::optional<std::int64_t> memberAsInteger(const JsonValue& object, std::string_view key);
// The same rules for a value, or for the first element of a non-empty array.
std::optional<std::int64_t> valueAsInteger(const JsonValue& value);

}  // namespace korvane::mcp::memory
