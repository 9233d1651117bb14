/*
 * Runs Gremlin texts in this process against databases a Registry opens. A text is parsed, a
 * session is opened on the named database, and runOn interprets it with one fixed set of options.
 * The query path turns the result into JSON text and engine failures into failure rows, while the
 * script path only logs how the run went. EmbeddedWrite keeps one session and one write access
 * across several texts, so begin must come first, and after commit it accepts no more work.
 */
#include "access/embedded_query.h"

#include <new>
#include <optional>
#include <variant>

#include "access/failure_row.h"
#include "access/query_result.h"
#include "access/vertex_properties.h"
#include "base/clock.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/exec/run_options.h"
#include "engine/query/interpret.h"
#include "engine/query/script_execution.h"
#include "engine/storage/database_name.h"
#include "engine/storage/registry.h"

namespace korvane::access {

namespace {

// Every run's time limit.
constexpr std::uint64_t kRunMillis = 30000;

// What the log lines of one kind of run say.
struct RunWords {
  // Each text is a prefix; the error's name is appended to it in the log line.
  std::string_view parseFailed;
  // The switch line names the database between this and ") failed: ", unless empty.
  std::string_view switchNamed;
  // Used only when switchNamed is empty.
  std::string_view switchFailed;
  std::string_view noService;
  std::string_view runFailed;
};

// With switchNamed filled, a failed switch on "notes" logs "korvanedb_query switchDatabase(notes)
// failed: " and the error's name, so switchFailed can stay empty here.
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
  // Set before the switch, which gets the registry through the session.
  session.registry = &registry;
  if (!database.empty()) {
    auto switched = storage::checkDatabaseName(database);
    if (switched) switched = storage::switchDatabase(session, database);
    if (!switched) {
      if (!words.switchNamed.empty()) {
        log::error(log_scope::kFfi, words.switchNamed, database,
                   ") failed: ", errorName(switched.error()));
      } else {
        log::error(log_scope::kFfi, words.switchFailed, errorName(switched.error()));
      }
      return fail(switched.error());
    }
  }
  // Reached with an empty database name, for which no switch was made; callers may dereference
  // session.service only after this check has passed.
  if (!session.service) {
    log::error(log_scope::kFfi, words.noService, errorName(Error::NoDatabaseSelected));
    return fail(Error::NoDatabaseSelected);
  }
  return {};
}

// The single place where run options are set, so queries, scripts and the texts of a write
// transaction run under the same limits. With `held` the run works inside that write transaction;
// with null it is given none.
query::InterpretResult runOn(storage::Registry& registry, storage::Service& service,
                             const query::PreparedScript& prepared, bool readOnly,
                             bool& scalarResult, storage::TransactionAccess* held = nullptr) {
  exec::InterpretOptions options;
  options.registry = &registry;
  options.service = &service;
  options.heldWrite = held;
  options.timeoutMs = kRunMillis;
  options.maxPendingStates = 500000;
  options.pageSize = 5000;
  options.plannerMode = exec::PlannerMode::kAuto;
  options.restrictedOrigin = false;
  options.readOnlySession = readOnly;
  options.denyOutsideAccess = true;
  query::InterpretResult result =
      query::interpretCompiled(options, *prepared.traversal, &prepared.bytecode);
  // The interpreter reports through the options whether the run gave one aggregate value, so this
  // is read only after the run.
  scalarResult = options.scalarResult;
  return result;
}

// The parsed text, or the failure row of a text that does not parse.
Result<std::variant<query::PreparedScript, std::string>> prepareQuery(std::string_view text) {
  // The outcome has three forms: a prepared script, a failure row the caller returns as its
  // answer, or the error OutOfMemory. Only the last is a failure of the call.
  auto prepared = query::prepareGremlinScript(text);
  if (prepared) return std::move(*prepared);
  if (prepared.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
  log::error(log_scope::kFfi, kQueryWords.parseFailed, errorName(prepared.error()));
  return failureRow(prepared.error());
}

// Runs a parsed text on `service`, in `held` when given.
Result<std::string> queryOn(storage::Registry& registry, storage::Service& service,
                            const query::PreparedScript& prepared, bool readOnly,
                            storage::TransactionAccess* held) {
  bool scalar = false;
  query::InterpretResult result = runOn(registry, service, prepared, readOnly, scalar, held);
  if (!result.ok()) {
    // Lack of memory is kept out of the failure rows throughout, so a caller can tell that no
    // answer could be made.
    if (*result.error == Error::OutOfMemory) return fail(Error::OutOfMemory);
    log::error(log_scope::kFfi, kQueryWords.runFailed, errorName(*result.error));
    return failureRow(*result.error);
  }
  // An aggregate run gives its one value; the text is always the list of results.
  if (scalar) result.value = values::GremlinValue::ofList({std::move(result.value)});
  // Within a held transaction the properties are read through its own graph and txn, so vertices
  // written by earlier, uncommitted texts are found; otherwise they are read through the service.
  auto attached = held != nullptr ? attachVertexProperties(held->graph(), held->txn(), result.value)
                                  : attachVertexProperties(service, result.value);
  if (!attached) {
    if (attached.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
    log::error(log_scope::kFfi, kQueryWords.runFailed, errorName(attached.error()));
    return failureRow(attached.error());
  }
  return queryResultText(result.value);
}

Result<std::string> queryText(storage::Registry& registry, std::string_view database,
                              std::string_view text, bool readOnly) {
  // Parsing comes before the session, so a text that does not parse is answered with its failure
  // row without opening the database.
  auto prepared = prepareQuery(text);
  if (!prepared) return fail(prepared.error());
  if (auto* row = std::get_if<std::string>(&*prepared)) return std::move(*row);
  storage::SessionDatabase session;
  // A refused name or failed switch is an error of the call here, not a failure row as a parse
  // failure is.
  KORVANE_TRY_VOID(openSession(session, registry, database, kQueryWords));
  return queryOn(registry, *session.service, std::get<query::PreparedScript>(*prepared), readOnly,
                 nullptr);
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

// Nothing is returned: parse, switch and run failures reach the log only, and a null registry ends
// the call without even a log line.
void runEmbeddedScript(storage::Registry* registry, std::string_view database,
                       std::string_view script) {
  if (registry == nullptr) return;
  try {
    // A script may carry a memory's body or a note: the line is clipped and escaped.
    log::debug(log_scope::kFfi, "FFI executing script: ", log::clip(script),
               " on database: ", database);
    // Calls the parser directly instead of prepareQuery, since a script needs its own log words
    // and has no use for a failure row.
    auto prepared = query::prepareGremlinScript(script);
    if (!prepared) {
      log::error(log_scope::kFfi, kScriptWords.parseFailed, errorName(prepared.error()));
      return;
    }
    storage::SessionDatabase session;
    if (!openSession(session, *registry, database, kScriptWords)) return;
    bool scalar = false;
    // Scripts are never run read-only. The scalar flag is required by runOn but not used, as the
    // result is dropped.
    query::InterpretResult result = runOn(*registry, *session.service, *prepared, false, scalar);
    if (!result.ok()) {
      log::error(log_scope::kFfi, kScriptWords.runFailed, errorName(*result.error));
      return;
    }
    log::info(log_scope::kFfi, "FFI transaction completed successfully.");
  } catch (const std::bad_alloc&) {
    log::error(log_scope::kFfi, kScriptWords.runFailed, errorName(Error::OutOfMemory));
  }
}

// Opens the session and takes the database's write access, which the returned object holds until
// commit or its destruction. Any failure on the way returns an error and no object.
Result<std::unique_ptr<EmbeddedWrite>> EmbeddedWrite::begin(storage::Registry& registry,
                                                            std::string_view database) {
  try {
    std::unique_ptr<EmbeddedWrite> write(new EmbeddedWrite());
    write->registry_ = &registry;
    KORVANE_TRY_VOID(openSession(write->session_, registry, database, kQueryWords));
    // The clock starts after the session is open, so time spent opening the database does not
    // shorten the 30000 ms given to getting write access. Each text run later has its own limit of
    // the same length.
    const std::int64_t start = monotonicMillis();
    auto access =
        write->session_.service->beginWriteAccess(storage::deadlineAfter(start, kRunMillis));
    if (!access) return fail(access.error());
    // From here access_ is set, which is the sign query, execute and commit go by that the
    // transaction is open.
    write->access_.emplace(std::move(*access));
    return write;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// After commit this answers the EnvClosed failure row. A text that fails to parse or run gives its
// row and leaves access_ in place, so further texts can follow in the same transaction.
Result<std::string> EmbeddedWrite::query(std::string_view text) {
  if (!access_) return failureRow(Error::EnvClosed);
  try {
    auto prepared = prepareQuery(text);
    if (!prepared) return fail(prepared.error());
    if (auto* row = std::get_if<std::string>(&*prepared)) return std::move(*row);
    // The pointer to the held access makes the run and the property lookup share this transaction,
    // so a text sees what earlier ones wrote.
    return queryOn(*registry_, *session_.service, std::get<query::PreparedScript>(*prepared), false,
                   &*access_);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// Without an open access the text is dropped silently. A failure is only logged and does not close
// the transaction; a caller that must know the outcome uses query.
void EmbeddedWrite::execute(std::string_view text) {
  if (!access_) return;
  try {
    log::debug(log_scope::kFfi, "FFI executing script: ", log::clip(text),
               " on database: ", session_.name);
    auto prepared = query::prepareGremlinScript(text);
    if (!prepared) {
      log::error(log_scope::kFfi, kScriptWords.parseFailed, errorName(prepared.error()));
      return;
    }
    bool scalar = false;
    query::InterpretResult result =
        runOn(*registry_, *session_.service, *prepared, false, scalar, &*access_);
    if (!result.ok()) log::error(log_scope::kFfi, kScriptWords.runFailed, errorName(*result.error));
  } catch (const std::bad_alloc&) {
    log::error(log_scope::kFfi, kScriptWords.runFailed, errorName(Error::OutOfMemory));
  }
}

// The access is released whether or not the commit succeeded, so a failed commit cannot be retried
// on this object: a second call gives EnvClosed. The result is taken before the reset, since the
// reset destroys the access.
Result<void> EmbeddedWrite::commit() {
  if (!access_) return fail(Error::EnvClosed);
  auto committed = access_->commit();
  access_.reset();
  return committed;
}

}  // namespace korvane::access
