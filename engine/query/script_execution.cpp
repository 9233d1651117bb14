#include "engine/query/script_execution.h"

#include <new>

#include "base/log.h"
#include "engine/gremlin/parser.h"
#include "engine/storage/registry.h"
#include "engine/values/bytecode_format.h"
#include "wire/result_chunk_writer.h"

namespace korvane::query {

namespace {

constexpr std::string_view kScope = "gremlin_exec";

std::string describeArgument(const GremlinValue& value) {
  if (const auto* v = value.getIf<ValueKind::kInt>()) return strCat("int -> ", *v);
  if (const auto* v = value.getIf<ValueKind::kLong>()) return strCat("long -> ", *v);
  if (const auto* v = value.getIf<ValueKind::kString>()) return strCat("string -> \"", *v, "\"");
  return std::string(valueTypeName(value.kind()));
}

void logParsedSteps(const Bytecode& bytecode) {
  if (!log::enabled(log::Level::kDebug)) return;
  log::debug(kScope, "Parsed bytecode: ", describeBytecode(bytecode));
  log::debug(kScope, "Steps parsed: ", bytecode.steps.size());
  for (std::size_t i = 0; i < bytecode.steps.size(); ++i) {
    const Step& step = bytecode.steps[i];
    log::debug(kScope, "  Step[", i, "]: ", step.name, " (args: ", step.args.size(), ")");
    for (std::size_t a = 0; a < step.args.size(); ++a) {
      log::debug(kScope, "    Arg[", a, "]: ", describeArgument(step.args[a]));
    }
  }
}

Result<Bytecode> parseLogged(std::string_view script) {
  Parser parser(script);
  auto parsed = parser.parseGremlinScript();
  if (!parsed) {
    const Token& token = parser.currentToken();
    log::warn(kScope, "Gremlin Parsing Exception: error.", errorName(parsed.error()),
              " at token: ", tokenKindName(token.kind), " ('", token.text, "')");
  }
  return parsed;
}

InterpretResult failed(Error error) {
  InterpretResult result;
  result.error = error;
  return result;
}

InterpretResult runScript(storage::Registry& registry, const ScriptRequest& request,
                          bool* scalarResult) {
  if (log::enabled(log::Level::kDebug)) {
    log::debug(kScope, "Executing Gremlin script: ", request.script);
  }
  auto bytecode = parseLogged(request.script);
  if (!bytecode) return failed(bytecode.error());
  logParsedSteps(*bytecode);

  storage::SessionDatabase session;
  session.registry = &registry;
  if (auto switched = storage::switchDatabase(session, request.database); !switched) {
    return failed(switched.error());
  }
  if (!session.service) return failed(Error::NoDatabaseSelected);
  log::debug(kScope, "Resolved database '", session.name, "' (", session.service->graph().path(),
             ")");

  InterpretOptions options;
  options.registry = &registry;
  options.service = session.service.get();
  options.writer = request.writer;
  options.pagingBookmark = (request.pagingFlag & 1) ? request.bookmark : nullptr;
  options.shutdownFlag = request.shutdownFlag;
  options.restrictedOrigin = request.restrictedOrigin;
  options.readOnlySession = request.readOnlySession;
  options.environment = request.environment;

  InterpretResult result = interpret(options, *bytecode);
  if (result.ok()) log::debug(kScope, "interpret() completed OK");
  if (scalarResult) *scalarResult = options.scalarResult;
  return result;
}

}  // namespace

InterpretResult runGremlinScript(storage::Registry& registry, const ScriptRequest& request,
                                 bool* scalarResult) {
  try {
    return runScript(registry, request, scalarResult);
  } catch (const std::bad_alloc&) {
    return failed(Error::OutOfMemory);
  }
}

Result<void> executeGremlinScript(storage::Registry& registry, const ScriptRequest& request) {
  if (request.writer == nullptr) return fail(Error::Unexpected);
  InterpretResult result = runGremlinScript(registry, request);
  if (!result.ok()) return fail(*result.error);
  return {};
}

}  // namespace korvane::query
