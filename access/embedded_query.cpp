#include "access/embedded_query.h"

#include <new>
#include <optional>

#include "access/failure_row.h"
#include "access/query_result.h"
#include "access/vertex_properties.h"
#include "base/json_text.h"
#include "base/log.h"
#include "engine/exec/run_options.h"
#include "engine/query/interpret.h"
#include "engine/query/script_execution.h"
#include "engine/storage/database_name.h"
#include "engine/storage/registry.h"

namespace korvane::access {

namespace {

constexpr std::string_view kScope = "ffi";

// What the log lines of one kind of run say.
struct RunWords {
  std::string_view parseFailed;
  // The switch line names the database between this and ") failed: ", unless empty.
  std::string_view switchNamed;
  std::string_view switchFailed;
  std::string_view noService;
  std::string_view runFailed;
};

constexpr RunWords kQueryWords{
    "korvanedb_query parse failed: ", "korvanedb_query switchDatabase(", "",
    "korvanedb_query getService failed: ", "korvanedb_query interpret failed: "};
constexpr RunWords kScriptWords{
    "FFI Script compilation failed: ", "",
    "FFI switchDatabase failed: ", "FFI getService failed: ", "FFI Bytecode evaluation failed: "};

// Opens the session's database. The name is checked here too, before the Registry
// could make a folder of it; an empty name leaves the session without a service.
Result<void> openSession(storage::SessionDatabase& session, storage::Registry& registry,
                         std::string_view database, const RunWords& words) {
  session.registry = &registry;
  if (!database.empty()) {
    auto switched = storage::checkDatabaseName(database);
    if (switched) switched = storage::switchDatabase(session, database);
    if (!switched) {
      if (!words.switchNamed.empty()) {
        log::error(kScope, words.switchNamed, database, ") failed: ", errorName(switched.error()));
      } else {
        log::error(kScope, words.switchFailed, errorName(switched.error()));
      }
      return fail(switched.error());
    }
  }
  if (!session.service) {
    log::error(kScope, words.noService, errorName(Error::NoDatabaseSelected));
    return fail(Error::NoDatabaseSelected);
  }
  return {};
}

query::InterpretResult runOn(storage::Registry& registry, storage::Service& service,
                             const query::PreparedScript& prepared, bool readOnly,
                             bool& scalarResult) {
  exec::InterpretOptions options;
  options.registry = &registry;
  options.service = &service;
  options.timeoutMs = 30000;
  options.maxPendingStates = 500000;
  options.pageSize = 5000;
  options.plannerMode = exec::PlannerMode::kAuto;
  options.restrictedOrigin = false;
  options.readOnlySession = readOnly;
  options.denyOutsideAccess = true;
  query::InterpretResult result =
      query::interpretCompiled(options, *prepared.traversal, &prepared.bytecode);
  scalarResult = options.scalarResult;
  return result;
}

Result<std::string> queryText(storage::Registry& registry, std::string_view database,
                              std::string_view text, bool readOnly) {
  auto prepared = query::prepareGremlinScript(text);
  if (!prepared) {
    if (prepared.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
    log::error(kScope, kQueryWords.parseFailed, errorName(prepared.error()));
    return failureRow(prepared.error());
  }
  storage::SessionDatabase session;
  KORVANE_TRY_VOID(openSession(session, registry, database, kQueryWords));
  bool scalar = false;
  query::InterpretResult result = runOn(registry, *session.service, *prepared, readOnly, scalar);
  if (!result.ok()) {
    if (*result.error == Error::OutOfMemory) return fail(Error::OutOfMemory);
    log::error(kScope, kQueryWords.runFailed, errorName(*result.error));
    return failureRow(*result.error);
  }
  // An aggregate run gives its one value; the text is always the list of results.
  if (scalar) result.value = values::GremlinValue::ofList({std::move(result.value)});
  if (auto attached = attachVertexProperties(*session.service, result.value); !attached) {
    if (attached.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
    log::error(kScope, kQueryWords.runFailed, errorName(attached.error()));
    return failureRow(attached.error());
  }
  return queryResultText(result.value);
}

}  // namespace

Result<std::string> runEmbeddedQuery(storage::Registry& registry, std::string_view database,
                                     std::string_view query, bool readOnly) {
  try {
    return queryText(registry, database, query, readOnly);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

void runEmbeddedScript(storage::Registry* registry, std::string_view database,
                       std::string_view script) {
  if (registry == nullptr) return;
  try {
    // A script may carry a memory's body or a note: the line is clipped and escaped.
    log::debug(kScope, "FFI executing script: ", log::clip(script), " on database: ", database);
    auto prepared = query::prepareGremlinScript(script);
    if (!prepared) {
      log::error(kScope, kScriptWords.parseFailed, errorName(prepared.error()));
      return;
    }
    storage::SessionDatabase session;
    if (!openSession(session, *registry, database, kScriptWords)) return;
    bool scalar = false;
    query::InterpretResult result = runOn(*registry, *session.service, *prepared, false, scalar);
    if (!result.ok()) {
      log::error(kScope, kScriptWords.runFailed, errorName(*result.error));
      return;
    }
    log::info(kScope, "FFI transaction completed successfully.");
  } catch (const std::bad_alloc&) {
    log::error(kScope, kScriptWords.runFailed, errorName(Error::OutOfMemory));
  }
}

}  // namespace korvane::access
