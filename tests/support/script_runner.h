#pragma once
// ScriptSession: the in-process script client of the tests, benchmarks and fuzz
// targets, on one database of a Registry. Runs Gremlin scripts through the same road
// the server takes and hands back the results as values or as the TESK result frames
// a client would receive.
//
// Paging, when on: a run stops after a page of results (KORVANEDB_PAGE_SIZE, 5000 by
// default) and `paused()` tells so; running the same script again continues after the
// last result of that page. Any other script starts from the beginning.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/exec/run_options.h"
#include "engine/values/gremlin_value.h"
#include "wire/tesk_frame.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::query {
class EnvironmentSource;
struct ScriptRequest;
}  // namespace korvane::query

namespace korvane::testing {

class ScriptSession {
 public:
  ScriptSession(storage::Registry& registry, std::string database);

  // The results in the order a client would receive them, one value per result
  // frame: an aggregate gives its one value, a traversal each of its results.
  Result<std::vector<values::GremlinValue>> run(std::string_view script);

  // The result frames of the run, exactly as they would be sent (no end, error or
  // page_pause frame: those belong to the connection).
  Result<std::string> runFrames(std::string_view script, const wire::RequestId& requestId = {});

  // The last run stopped after a page; the bookmark holds where it stopped.
  bool paused() const { return bookmark_.paused; }
  const exec::PagingBookmark& bookmark() const { return bookmark_; }

  std::string database;
  // The session has no WRITE capability.
  bool readOnly = false;
  // Page results (off by default).
  bool paging = false;
  // The request does not come from the MCP write origin.
  bool restrictedOrigin = true;
  // Where tuning variables are read; absent: the process environment.
  const query::EnvironmentSource* environment = nullptr;
  const std::atomic<bool>* shutdownFlag = nullptr;
  // The memory the session's queries draw from.
  values::MemoryPool* memoryPool = &values::processMemoryPool();

 private:
  Result<std::vector<values::GremlinValue>> runRequest(std::string_view script);
  void prepareBookmark(std::string_view script);
  void finishBookmark(std::string_view script, bool succeeded);
  // A request for `script` with the session's settings and bookmark.
  query::ScriptRequest requestFor(std::string_view script);

  storage::Registry& registry_;
  exec::PagingBookmark bookmark_;
  // The script whose page the bookmark continues.
  std::string pagedScript_;
};

}  // namespace korvane::testing
