#pragma once
// Script execution: one Gremlin script from a client, parsed, run against the named
// database of a Registry, its results streamed as TESK result frames.
//
// Paging: pass a bookmark only when the client can continue from it. The executor
// resumes from the text a bookmark holds, so a caller keeps it only between pages of
// the same script and gives every other request a zeroed one.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "engine/query/interpret.h"
#include "engine/query/interpret_options.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::wire {
class ResultChunkWriter;
}

namespace korvane::query {

class EnvironmentSource;

struct ScriptRequest {
  std::string_view database;
  std::string_view script;
  // Where result frames go; absent only for in-process callers that want the
  // results as one value (runGremlinScript).
  wire::ResultChunkWriter* writer = nullptr;
  // The connection's bookmark; used only while the paging flag's lowest bit is set.
  PagingBookmark* bookmark = nullptr;
  std::uint8_t pagingFlag = 1;
  const std::atomic<bool>* shutdownFlag = nullptr;
  // The session has no WRITE capability: every writing traversal is refused.
  bool readOnlySession = false;
  // The request does not come from the MCP write origin (whoever serves the request
  // decides that from what it has checked; a client's word alone is not enough).
  bool restrictedOrigin = true;
  // Where tuning variables are read; absent: the process environment.
  const EnvironmentSource* environment = nullptr;
};

// Parses the script (a failure is logged once, as a warning naming the token where
// parsing stopped), opens the database through switchDatabase when needed and runs
// the traversal. Without a writer the result value comes back as interpret returns
// it; `scalarResult` (may be null) receives the options' flag.
InterpretResult runGremlinScript(storage::Registry& registry, const ScriptRequest& request,
                                 bool* scalarResult = nullptr);

// The TESK query road: like runGremlinScript with the request's writer (required);
// every result has been written when it succeeds. Errors: the parser's, those of
// switchDatabase, NoDatabaseSelected, RegistryMissing and the traversal's.
Result<void> executeGremlinScript(storage::Registry& registry, const ScriptRequest& request);

}  // namespace korvane::query
