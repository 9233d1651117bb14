#pragma once
// The Gremlin texts of the federation tools' own reads. What memory_fetch imports is
// saved as memory_save saves it (memory_statements.h); what memory_share sends away is
// read here. Every text given is quoted by the builder (quoteGremlinString).

#include <string>
#include <string_view>

namespace korvane::mcp::federation {

// The type of the first vertex named `name`, shared when the caller gives none:
// g.V().has('name', <q-name>).values('type')
std::string sharedTypeStatement(std::string_view name);

}  // namespace korvane::mcp::federation
