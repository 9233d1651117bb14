#pragma once
// InterpretOptions: the run options, everything a caller states for one traversal
// run — what database it runs against, where results go, and which limits hold. It
// owns nothing; every reference stays the caller's. The step list travels beside it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/values/memory_pool.h"

namespace korvane::storage {
class Registry;
class Service;
class TransactionAccess;
}  // namespace korvane::storage

namespace korvane::query {
class EnvironmentSource;
}  // namespace korvane::query

namespace korvane::values {
class ResultSink;
}  // namespace korvane::values

namespace korvane::exec {

enum class PlannerMode : std::uint8_t { kAuto = 0, kLegacy = 1, kForcePlanner = 2 };

// A connection's paging record. The road that stops a page early writes the resume
// text and sets `paused`; the dispatcher then sends page_pause instead of end.
//
// The text of a page that ended after an element is "vb" or "eb" and the element's
// id, big-endian: the next run of the same traversal continues after that vertex (or
// edge) in its scan, whichever road reads it.
struct PagingBookmark {
  static constexpr std::size_t kCapacity = 64;
  char text[kCapacity] = {};
  std::uint8_t length = 0;
  bool paused = false;

  // Ends the page after element `id`, a vertex or an edge.
  void pauseAfter(bool vertex, std::uint64_t id) {
    paused = true;
    text[0] = vertex ? 'v' : 'e';
    text[1] = 'b';
    for (int i = 0; i < 8; ++i) text[2 + i] = static_cast<char>((id >> (56 - 8 * i)) & 0xff);
    length = 10;
  }

  // The vertex an earlier page ended after; none when it ended elsewhere or never.
  std::optional<std::uint64_t> vertexResumedAfter() const {
    if (length != 10 || text[0] != 'v' || text[1] != 'b') return std::nullopt;
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = (id << 8) | static_cast<unsigned char>(text[2 + i]);
    return id;
  }
};

struct InterpretOptions {
  storage::Registry* registry = nullptr;
  storage::Service* service = nullptr;
  // Present: an open write transaction of `service` that the run reads and writes in
  // instead of a transaction of its own; the caller commits it (or drops it), so
  // several runs can be one durable commit and see each other's writes.
  storage::TransactionAccess* heldWrite = nullptr;
  // Present: every result goes to the sink (read runs as they are produced, writing
  // runs once committed) and the run returns null. Absent: the results come back as
  // one value.
  values::ResultSink* sink = nullptr;
  // Present only when result paging is on for the request.
  PagingBookmark* pagingBookmark = nullptr;
  std::uint64_t timeoutMs = 30000;
  std::uint64_t maxPendingStates = 500000;
  // The most bytes (approximately) of results held in memory at once: results of a
  // writing run wait for its commit, and in-process callers collect theirs.
  std::uint64_t resultByteBudget = 256ull * 1024 * 1024;
  // The memory all running queries share, which the query's budget draws from; null:
  // the query draws from no pool (its own budget still holds).
  values::MemoryPool* memoryPool = &values::processMemoryPool();
  // While the run lasts, a set flag stops it.
  const std::atomic<bool>* shutdownFlag = nullptr;
  std::uint32_t pageSize = 5000;
  PlannerMode plannerMode = PlannerMode::kAuto;
  // The mode KORVANEDB_PLANNER_MODE names, for a run whose plannerMode is kAuto, and
  // whether KORVANEDB_TRACE_PROJECTION is set: the run layer reads both variables
  // (applyTuningEnvironment) before the road is chosen.
  PlannerMode environmentPlannerMode = PlannerMode::kAuto;
  bool traceProjection = false;
  // The request is not from the MCP write origin: a write-exclusive database refuses
  // its writes.
  bool restrictedOrigin = false;
  // The session may not write: every writing step fails with ReadOnlySession.
  bool readOnlySession = false;
  // Output: set when the returned value is the single result of an aggregate or
  // profile run rather than a list.
  bool scalarResult = false;
  // The run may not reach outside the process: a step that would open a file or a
  // socket or start a program (smtProve's solver) fails with Unsupported instead.
  // Storage is not outside; it works as usual.
  bool denyOutsideAccess = false;
  // Keep every traverser's path even when no step reads it (for callers that look at
  // the paths of the traversers a run finishes with).
  bool keepPaths = false;
  // Where the tuning variables are read from; absent: the process environment.
  const query::EnvironmentSource* environment = nullptr;
};

}  // namespace korvane::exec
