// The C entries of korvanedb.h that call memory tools directly, without MCP: each
// answers exactly the text the tool of the same name answers.

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "access/environment.h"
#include "access/korvanedb.h"
#include "access/local_backend.h"
#include "base/log.h"
#include "engine/storage/database_name.h"
#include "library/c_text.h"
#include "mcp/memory/access_stats.h"
#include "mcp/memory/entity_results.h"
#include "mcp/memory/memory_context.h"
#include "mcp/tool_context.h"

namespace {

using namespace korvane;

// Runs `worker` on a backend of its own over the environment (not read-only, not
// seen by the statement observer) and copies its reply to the C heap. NULL for a
// NULL environment or text, a database that cannot be named, a failed worker (logged
// as "<entry> failed: <Name>") or a shortage of memory.
template <typename Worker>
char* memoryEntry(std::string_view entry, korvanedb_env* env, const char* database,
                  Worker&& worker) {
  if (env == nullptr || env->registry == nullptr || database == nullptr) return nullptr;
  try {
    Result<std::string> reply = [&]() -> Result<std::string> {
      // A name the engine would refuse must not be answered as an empty memory.
      KORVANE_TRY_VOID(storage::checkDatabaseName(database));
      access::LocalBackend backend(*env->registry, /*readOnly=*/false, /*observe=*/false);
      return worker(mcp::atOneInstant(mcp::ToolContext{backend, database}));
    }();
    if (!reply) {
      log::error("ffi", entry, " failed: ", errorName(reply.error()));
      return nullptr;
    }
    return library::cHeapCopy(*reply);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

char* korvanedb_memory_context(korvanedb_env* env, const char* database, const char* name) {
  if (name == nullptr) return nullptr;
  return memoryEntry(
      "korvanedb_memory_context", env, database,
      [&](const mcp::ToolContext& context) { return mcp::memory::memoryContext(context, name); });
}

char* korvanedb_memory_hottest(korvanedb_env* env, const char* database, uint32_t n) {
  return memoryEntry(
      "korvanedb_memory_hottest", env, database,
      [&](const mcp::ToolContext& context) { return mcp::memory::hottestMemory(context, n); });
}

char* korvanedb_memory_list(korvanedb_env* env, const char* database) {
  return memoryEntry("korvanedb_memory_list", env, database, [](const mcp::ToolContext& context) {
    return mcp::memory::listMemory(context, std::nullopt);
  });
}

char* korvanedb_memory_search(korvanedb_env* env, const char* database, const char* query) {
  if (query == nullptr) return nullptr;
  return memoryEntry(
      "korvanedb_memory_search", env, database,
      [&](const mcp::ToolContext& context) { return mcp::memory::searchMemory(context, query); });
}

}  // extern "C"
