#pragma once
// Relations between memory entities: one edge per source, relation and target,
// labelled with the relation text, carrying a `weight` and the caller's properties.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::memory {

// The properties of a relation edge from a `properties` value (nullptr: absent, none),
// in the order given. Keys: 1 to 64 of A-Z a-z 0-9 _, never id, label, timestamp,
// IN, OUT, inV, outV. Values: integers, finite numbers, and texts except for
// `weight`. InvalidEdgeProperty for anything else. (The relation's statement adds a
// `weight` of 1.0 when none is given.)
Result<std::vector<EdgeProperty>> readEdgeProperties(const JsonValue* properties);

// Which ends of a relation no memory has, when a call failed with EndpointNotFound.
struct MissingEnds {
  bool source = false;
  bool target = false;
};

// Creates the edge source -relation-> target with its properties, replacing every
// edge of that relation between the two, in one script: the old edge is never gone
// without the new one. Errors: EndpointNotFound (both ends looked up, before the
// properties are checked; `missing`, when given, says which were not found),
// InvalidEdgeProperty, the Backend's, the error of a failure row.
Result<void> relateEntities(const ToolContext& context, std::string_view source,
                            std::string_view target, std::string_view relation,
                            const JsonValue* properties, MissingEnds* missing = nullptr);

// Removes every edge of that relation from source to target; whether one existed.
// Errors: EndpointNotFound (with `missing` as for relateEntities), the Backend's, the
// error of a failure row.
Result<bool> unrelateEntities(const ToolContext& context, std::string_view source,
                              std::string_view target, std::string_view relation,
                              MissingEnds* missing = nullptr);

}  // namespace korvane::mcp::memory
