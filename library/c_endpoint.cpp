// The C entries of korvanedb.h for the hosted MCP endpoint.

#include <cstdint>

#include "access/environment.h"
#include "access/korvanedb.h"
#include "mcp/hosted/hosted_endpoint.h"

extern "C" {

// Returns the EndpointCode of the start as an int. A NULL pointer gives kInvalidArguments before
// `env` is read; empty texts are passed on.
int korvanedb_mcp_start(korvanedb_env* env, const char* database, const char* data_sources,
                        const char* folders, uint16_t port, const char* token) {
  using korvane::mcp::hosted::EndpointCode;
  if (env == nullptr || database == nullptr || data_sources == nullptr || folders == nullptr ||
      token == nullptr) {
    return static_cast<int>(EndpointCode::kInvalidArguments);
  }
  return static_cast<int>(korvane::mcp::hosted::startHostedEndpoint(
      env->registry, database, data_sources, folders, port, token));
}

// Returns 1 when stopHostedEndpoint reports true, else 0; a NULL environment also gives 0, so the
// two cases look alike to the caller.
unsigned char korvanedb_mcp_stop(korvanedb_env* env) {
  if (env == nullptr) return 0;
  return korvane::mcp::hosted::stopHostedEndpoint(env->registry) ? 1 : 0;
}

unsigned char korvanedb_mcp_running(korvanedb_env* env) {
  if (env == nullptr) return 0;
  return korvane::mcp::hosted::hostedEndpointRunning(env->registry) ? 1 : 0;
}

// Takes no environment, unlike the entries above, so the setting is not given for a particular
// one.
void korvanedb_set_workspace(const char* workspace) {
  // NULL clears the setting, as an empty text does.
  korvane::mcp::hosted::setHostedWorkspace(workspace == nullptr ? "" : workspace);
}

}  // extern "C"
