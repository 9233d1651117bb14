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
#include "engine/exec/run_options.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/query/interpret.h"

namespace korvane::storage {
class Registry;
struct SessionDatabase;
}  // namespace korvane::storage

namespace korvane::query {

// The run options are the executor's.
using exec::InterpretOptions;
using exec::PagingBookmark;
using exec::PlannerMode;

class EnvironmentSource;

struct ScriptRequest {
  std::string_view database;
  std::string_view script;
  // Where results go; absent only for in-process callers that want the results as
  // one value (runGremlinScript).
  values::ResultSink* sink = nullptr;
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
  // The most bytes of results held in memory at once; 0: the engine's default.
  std::uint64_t resultByteBudget = 0;
  // The memory all running queries share (InterpretOptions::memoryPool).
  values::MemoryPool* memoryPool = &values::processMemoryPool();
  // The connection's open database, kept from run to run while it stays open (the
  // registry is asked only when the name changes or the database closed); absent:
  // asked for this run alone.
  storage::SessionDatabase* session = nullptr;
};

// A script parsed and compiled once: the server authorises this traversal and then
// runs the very same one.
struct PreparedScript {
  values::Bytecode bytecode;
  gremlin::CompiledRef traversal;
};

// Parses (a failure is logged once, as a warning naming the token where parsing
// stopped) and compiles a script. Errors: the parser's and the compiler's.
Result<PreparedScript> prepareGremlinScript(std::string_view script,
                                            const values::ValueMap* bindings = nullptr);

// Opens the database through switchDatabase when needed and runs a prepared
// traversal. Without a sink the result value comes back as interpret returns it;
// `scalarResult` (may be null) receives the options' flag.
InterpretResult runPreparedScript(storage::Registry& registry, const ScriptRequest& request,
                                  const PreparedScript& prepared, bool* scalarResult = nullptr);

// prepareGremlinScript, then runPreparedScript.
InterpretResult runGremlinScript(storage::Registry& registry, const ScriptRequest& request,
                                 bool* scalarResult = nullptr);

// The TESK query road: like runGremlinScript with the request's sink (required);
// every result has been written when it succeeds. Errors: the parser's, those of
// switchDatabase, NoDatabaseSelected, RegistryMissing and the traversal's.
Result<void> executeGremlinScript(storage::Registry& registry, const ScriptRequest& request);
Result<void> executePreparedScript(storage::Registry& registry, const ScriptRequest& request,
                                   const PreparedScript& prepared);

}  // namespace korvane::query
