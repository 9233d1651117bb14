/*
 * Builds the Gremlin lookup of a stored type, quoting the name so it stays one literal.
 */
#include "mcp/federation/federation_statements.h"

#include "base/str_cat.h"
#include "mcp/memory/quoting.h"

namespace korvane::mcp::federation {

std::string sharedTypeStatement(std::string_view name) {
  return strCat("g.V().has('name', ", memory::quoteGremlinString(name), ").values('type')");
}

}  // namespace korvane::mcp::federation
