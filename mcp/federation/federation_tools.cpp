#include "mcp/federation/federation_tools.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "base/str_cat.h"
#include "mcp/federation/federation_client.h"
#include "mcp/federation/federation_statements.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"
#include "mcp/memory/save_entity.h"
#include "mcp/tool_arguments.h"

namespace korvane::mcp::federation {

namespace {

// What one fetch may bring: the answer body is refused past kMaxFetchAnswerBytes
// before it is read, and no more than kMaxFetchRows of its rows are shown or
// imported (the reply then says the list was cut).
constexpr std::size_t kMaxFetchAnswerBytes = 4u * 1024 * 1024;
constexpr std::size_t kMaxFetchRows = 1000;

// The rows as the reply shows them: at most kMaxFetchRows of them.
std::string shownRows(const JsonValue& parsed, const std::string& text) {
  if (!parsed.isArray() || parsed.items().size() <= kMaxFetchRows) return text;
  JsonValue cut = JsonValue::array();
  for (std::size_t i = 0; i < kMaxFetchRows; ++i) cut.items().push_back(parsed.items()[i]);
  return toJsonText(cut);
}

ToolReply noCentral() {
  return memory::errorReply("No central server configured; start with --central tcp://host:port");
}

}  // namespace

Result<ToolReply> shareMemory(const ToolContext& context, const JsonValue& arguments) {
  if (context.central == nullptr) return noCentral();
  if (auto missing = missingArgument(arguments, {"name"})) return *missing;
  const auto name = stringArgument(arguments, "name");
  if (!name) return memory::errorReply("'name' must be a string");

  std::string type;
  if (const auto given = stringArgument(arguments, "type")) {
    type = *given;
  } else {
    auto result = memory::queryOrFail(context, sharedTypeStatement(*name));
    if (!result) return fail(result.error());
    auto stored = memory::firstResultString(*result);
    if (!stored) return fail(stored.error());
    if (!*stored) return memory::errorReply("Entity not found locally; provide 'type' explicitly");
    type = std::move(**stored);
  }

  std::optional<std::string> body;
  if (const auto given = stringArgument(arguments, "body")) {
    body = std::string(*given);
  } else {
    auto id = memory::findEntityId(context, *name);
    if (!id) return fail(id.error());
    if (*id) {
      auto stored = memory::readRopeBody(context, **id);
      if (!stored) return fail(stored.error());
      body = std::move(*stored);
    }
  }

  auto shared = federationSave(*context.central, *name, type,
                               body ? std::optional<std::string_view>(*body) : std::nullopt);
  if (!shared) return ToolReply{memory::formatShareFailed(errorName(shared.error())), true};
  return memory::messageReply("Entity shared to central.");
}

Result<ToolReply> fetchMemory(const ToolContext& context, const JsonValue& arguments) {
  if (context.central == nullptr) return noCentral();
  if (auto missing = missingArgument(arguments, {"query"})) return *missing;
  const auto query = stringArgument(arguments, "query");
  if (!query) return memory::errorReply("'query' must be a string");
  const JsonValue* import = arguments.find("import");
  const bool importing = import != nullptr && import->isBoolean() && import->asBoolean();

  auto results = federationSearch(*context.central, *query, kMaxFetchAnswerBytes);
  if (!results) return fail(results.error());
  auto parsed = memory::readResult(*results);
  if (!parsed) return fail(parsed.error());
  const bool cut = parsed->isArray() && parsed->items().size() > kMaxFetchRows;
  const std::string shown = shownRows(*parsed, *results);
  const std::string notice = cut ? strCat(",\"truncated\":\"only the first ", kMaxFetchRows, " of ",
                                          parsed->items().size(), " rows were taken\"")
                                 : std::string();
  if (!importing) return ToolReply{strCat("{\"results\":", shown, notice, "}"), false};

  // The central server is trusted to offer memories, not to change them: a name this
  // memory already holds keeps its own text.
  std::int64_t imported = 0;
  std::int64_t skipped = 0;
  if (parsed->isArray()) {
    // The imports are one write transaction and one durable commit, begun only once
    // the central server has answered, so that the writer is never held across the
    // network.
    auto held = context.backend.beginWriteTransaction(context.database);
    if (!held) return fail(held.error());
    const ToolContext inside = *held ? throughBackend(context, **held) : context;
    const std::size_t rows = std::min(parsed->items().size(), kMaxFetchRows);
    for (std::size_t i = 0; i < rows; ++i) {
      const JsonValue& row = parsed->items()[i];
      if (!row.isObject()) continue;
      const auto name = memory::getStringField(row, "name");
      const auto type = memory::getStringField(row, "type");
      if (!name || !type) continue;
      auto existing = memory::findEntityId(inside, *name);
      if (!existing) return fail(existing.error());
      if (*existing) {
        ++skipped;
        continue;
      }
      const auto body = memory::getStringField(row, "body");
      if (memory::saveEntity(inside, *name, *type, body.value_or(""))) ++imported;
    }
    if (*held) KORVANE_TRY_VOID((*held)->commit());
  }
  return ToolReply{strCat("{\"results\":", shown, ",\"imported\":", imported,
                          ",\"skipped\":", skipped, notice, "}"),
                   false};
}

}  // namespace korvane::mcp::federation
