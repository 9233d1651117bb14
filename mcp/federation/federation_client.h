#pragma once
// The calls a --central run makes to its central server: federation_save and
// federation_search as JSON-RPC tools/call requests.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/central_endpoint.h"

namespace korvane::mcp::federation {

// Saves one entity on the central server (its federation_save tool); `body` none
// when it has none.
Result<void> federationSave(CentralEndpoint& central, std::string_view name, std::string_view type,
                            std::optional<std::string_view> body);

// The central server's results for a name search (its federation_search tool), as
// the JSON text of its rows.
Result<std::string> federationSearch(CentralEndpoint& central, std::string_view query);

}  // namespace korvane::mcp::federation
