#include "support/script_runner.h"

#include <new>

#include "engine/query/interpret.h"
#include "engine/query/script_execution.h"
#include "wire/result_chunk_writer.h"

namespace korvane::testing {

using exec::PagingBookmark;
using query::InterpretResult;
using query::ScriptRequest;
using values::GremlinValue;
using values::ValueKind;

ScriptSession::ScriptSession(storage::Registry& registry, std::string databaseName)
    : database(std::move(databaseName)), registry_(registry) {}

void ScriptSession::prepareBookmark(std::string_view script) {
  // A bookmark continues only the script that left it.
  if (script != pagedScript_) bookmark_ = PagingBookmark{};
  bookmark_.paused = false;
}

void ScriptSession::finishBookmark(std::string_view script, bool succeeded) {
  if (succeeded && bookmark_.paused) {
    pagedScript_ = std::string(script);
    return;
  }
  bookmark_ = PagingBookmark{};
  pagedScript_.clear();
}

ScriptRequest ScriptSession::requestFor(std::string_view script) {
  ScriptRequest request;
  request.database = database;
  request.script = script;
  request.bookmark = &bookmark_;
  request.pagingFlag = paging ? 1 : 0;
  request.shutdownFlag = shutdownFlag;
  request.readOnlySession = readOnly;
  request.restrictedOrigin = restrictedOrigin;
  request.environment = environment;
  request.memoryPool = memoryPool;
  return request;
}

Result<std::vector<GremlinValue>> ScriptSession::run(std::string_view script) {
  // A request's top answers a failed allocation as OutOfMemory, as the servers do.
  try {
    return runRequest(script);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<std::vector<GremlinValue>> ScriptSession::runRequest(std::string_view script) {
  prepareBookmark(script);
  const ScriptRequest request = requestFor(script);
  bool scalar = false;
  // Room for a scalar answer is made before the run: once a write has committed,
  // nothing here may fail an allocation and report OutOfMemory for it.
  std::vector<GremlinValue> single;
  single.reserve(1);
  InterpretResult result = query::runGremlinScript(registry_, request, &scalar);
  finishBookmark(script, result.ok());
  if (!result.ok()) return fail(*result.error);

  GremlinValue value = std::move(result.value);
  if (paging && bookmark_.paused) {
    // {"data": [...], "pagingState": "..."}: the page is the data.
    GremlinValue* data =
        value.is(ValueKind::kMap) ? value.get<ValueKind::kMap>().find("data") : nullptr;
    if (data == nullptr) return fail(Error::Unexpected);
    // Taken out before `value`, which owns it, is replaced.
    GremlinValue pageData = std::move(*data);
    value = std::move(pageData);
  }
  if (scalar) {
    single.push_back(std::move(value));
    return single;
  }
  if (!value.is(ValueKind::kList)) return fail(Error::Unexpected);
  return std::move(value.get<ValueKind::kList>().items);
}

Result<std::string> ScriptSession::runFrames(std::string_view script,
                                             const wire::RequestId& requestId) {
  prepareBookmark(script);
  wire::MemorySink sink;
  wire::ResultChunkWriter writer(sink, requestId);
  wire::TeskResultSink results(writer);
  ScriptRequest request = requestFor(script);
  request.sink = &results;
  auto executed = query::executeGremlinScript(registry_, request);
  finishBookmark(script, executed.has_value());
  if (!executed) return fail(executed.error());
  return std::move(sink.bytes);
}

}  // namespace korvane::testing
