#include "mcp/federation/federation_client.h"

namespace korvane::mcp::federation {

// The federation client is not part of this build yet: every call answers a named
// error.
Result<void> federationSave(CentralEndpoint& /*central*/, std::string_view /*name*/,
                            std::string_view /*type*/, std::optional<std::string_view> /*body*/) {
  return fail(Error::ToolNotAvailable);
}

Result<std::string> federationSearch(CentralEndpoint& /*central*/, std::string_view /*query*/) {
  return fail(Error::ToolNotAvailable);
}

}  // namespace korvane::mcp::federation
