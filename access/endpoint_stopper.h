#pragma once
// korvanedb_close stops the environment's hosted MCP endpoint before it releases
// anything. The endpoint lives in the MCP layer above this one, so it leaves here,
// when it first starts, the function that stops it.

namespace korvane::storage {
class Registry;
}

namespace korvane::access {

// Stops the endpoint of `registry` when one runs for it (waiting for its thread);
// whether one was stopped.
using EndpointStopper = bool (*)(storage::Registry* registry);

void setEndpointStopper(EndpointStopper stopper);

// Calls the stopper, when one was left; false when none was.
bool stopEndpointOf(storage::Registry* registry);

}  // namespace korvane::access
