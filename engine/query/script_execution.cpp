/*
 * Turns script text into a compiled traversal and runs it against a database. Preparing parses,
 * then compiles; running selects the session's database, fills the interpreter's options from the
 * request and interprets. The run functions pass through guarded, which turns std::bad_alloc into
 * an OutOfMemory result, while prepareGremlinScript called directly lets that exception reach its
 * caller. The execute functions sit on top: they insist on a sink and reduce the outcome to
 * success or an error.
 */
#include "engine/query/script_execution.h"

#include <new>

#include "base/error_detail.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/str_cat.h"
#include "engine/exec/step_table.h"
#include "engine/gremlin/parser.h"
#include "engine/storage/registry.h"
#include "engine/values/bytecode_format.h"

namespace korvane::query {

namespace {

std::string describeArgument(const values::GremlinValue& value) {
  // Int, long and string arguments show their value, so an int 5 reads "int -> 5"; other kinds
  // show just their type name.
  if (const auto* v = value.getIf<values::ValueKind::kInt>()) return strCat("int -> ", *v);
  if (const auto* v = value.getIf<values::ValueKind::kLong>()) return strCat("long -> ", *v);
  if (const auto* v = value.getIf<values::ValueKind::kString>())
    return strCat("string -> \"", *v, "\"");
  return std::string(values::valueTypeName(value.kind()));
}

void logParsedSteps(const values::Bytecode& bytecode) {
  // Leaves early because the arguments below, describeBytecode's text among them, would be built
  // even if the log then dropped them.
  if (!log::enabled(log::Level::kDebug)) return;
  log::debug(log_scope::kGremlinExec, "Parsed bytecode: ", log::clip(describeBytecode(bytecode)));
  log::debug(log_scope::kGremlinExec, "Steps parsed: ", bytecode.steps.size());
  for (std::size_t i = 0; i < bytecode.steps.size(); ++i) {
    const values::Step& step = bytecode.steps[i];
    log::debug(log_scope::kGremlinExec, "  Step[", i, "]: ", step.name,
               " (args: ", step.args.size(), ")");
    for (std::size_t a = 0; a < step.args.size(); ++a) {
      log::debug(log_scope::kGremlinExec, "    Arg[", a,
                 "]: ", log::clip(describeArgument(step.args[a])));
    }
  }
}

Result<values::Bytecode> parseLogged(std::string_view script, const values::ValueMap* bindings) {
  gremlin::Parser parser(script, bindings);
  auto parsed = parser.parseGremlinScript();
  if (!parsed) {
    const gremlin::Token& token = parser.currentToken();
    log::warn(log_scope::kGremlinExec, "Gremlin Parsing Exception: error.",
              errorName(parsed.error()), " at token: ", gremlin::tokenKindName(token.kind), " ('",
              token.text, "')");
    // Where a detail was not given already (an unreadable date, a bad UUID), the
    // token the parser stopped at.
    std::string detail = takeErrorDetail();
    // An earlier detail is set again unchanged, since it says more about the cause than the token
    // does.
    setErrorDetail(detail.empty()
                       ? strCat("at ", gremlin::tokenKindName(token.kind), " '", token.text, "'")
                       : detail);
  }
  return parsed;
}

InterpretResult failed(Error error) {
  InterpretResult result;
  result.error = error;
  return result;
}

InterpretResult runPrepared(storage::Registry& registry, const ScriptRequest& request,
                            const PreparedScript& prepared, bool* scalarResult) {
  // Stands in when the request brings no session. It lives until this function returns, so the
  // service it holds outlasts the run.
  storage::SessionDatabase own;
  own.registry = &registry;
  storage::SessionDatabase& session = request.session ? *request.session : own;
  if (auto switched = storage::switchDatabase(session, request.database); !switched) {
    return failed(switched.error());
  }
  // Must come before the debug line below, which dereferences the service whatever the log level.
  if (!session.service) return failed(Error::NoDatabaseSelected);
  log::debug(log_scope::kGremlinExec, "Resolved database '", session.name, "' (",
             session.service->graph().path(), ")");

  InterpretOptions options;
  options.registry = &registry;
  // A raw pointer: the session keeps the ownership and must hold the service until
  // interpretCompiled returns.
  options.service = session.service.get();
  options.sink = request.sink;
  // Tests the lowest bit alone: flags 1 and 3 pass the bookmark on, 0 and 2 run without one.
  options.pagingBookmark = (request.pagingFlag & 1) ? request.bookmark : nullptr;
  options.shutdownFlag = request.shutdownFlag;
  options.restrictedOrigin = request.restrictedOrigin;
  options.readOnlySession = request.readOnlySession;
  options.environment = request.environment;
  // Zero means "not given" here, so the default already in the options stays in place.
  if (request.resultByteBudget != 0) options.resultByteBudget = request.resultByteBudget;
  options.memoryPool = request.memoryPool;

  InterpretResult result = interpretCompiled(options, *prepared.traversal, &prepared.bytecode);
  if (result.ok()) log::debug(log_scope::kGremlinExec, "interpret() completed OK");
  // Read after the run, to pick up what it left in the options, and copied even when the run
  // failed. The early returns above leave the caller's flag unwritten, so it should be initialised
  // before the call.
  if (scalarResult) *scalarResult = options.scalarResult;
  return result;
}

// Catches std::bad_alloc alone; any other exception passes through to the caller.
template <class Run>
InterpretResult guarded(Run run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return failed(Error::OutOfMemory);
  }
}

}  // namespace

Result<PreparedScript> prepareGremlinScript(std::string_view script,
                                            const values::ValueMap* bindings) {
  if (log::enabled(log::Level::kDebug)) {
    log::debug(log_scope::kGremlinExec, "Executing Gremlin script: ", log::clip(script));
  }
  auto bytecode = parseLogged(script, bindings);
  if (!bytecode) return fail(bytecode.error());
  logParsedSteps(*bytecode);
  auto compiled = exec::compileTopLevel(bytecode->steps);
  if (!compiled) return fail(compiled.error());
  // The bytecode is moved only after compileTopLevel has read its steps. Both halves travel
  // together because interpretCompiled takes the two.
  return PreparedScript{std::move(*bytecode), std::move(*compiled)};
}

InterpretResult runPreparedScript(storage::Registry& registry, const ScriptRequest& request,
                                  const PreparedScript& prepared, bool* scalarResult) {
  return guarded([&] { return runPrepared(registry, request, prepared, scalarResult); });
}

InterpretResult runGremlinScript(storage::Registry& registry, const ScriptRequest& request,
                                 bool* scalarResult) {
  return guarded([&] {
    // Inside the guard, so running out of memory while parsing is answered like running out during
    // the run. No bindings are passed: a script that has them goes through prepareGremlinScript
    // and runPreparedScript.
    auto prepared = prepareGremlinScript(request.script);
    if (!prepared) return failed(prepared.error());
    return runPrepared(registry, request, *prepared, scalarResult);
  });
}

Result<void> executeGremlinScript(storage::Registry& registry, const ScriptRequest& request) {
  // Checked before any parsing, so a request with nowhere to send results has no effect on the
  // database.
  if (request.sink == nullptr) return fail(Error::Unexpected);
  InterpretResult result = runGremlinScript(registry, request);
  if (!result.ok()) return fail(*result.error);
  return {};
}

Result<void> executePreparedScript(storage::Registry& registry, const ScriptRequest& request,
                                   const PreparedScript& prepared) {
  if (request.sink == nullptr) return fail(Error::Unexpected);
  InterpretResult result = runPreparedScript(registry, request, prepared);
  if (!result.ok()) return fail(*result.error);
  return {};
}

}  // namespace korvane::query
