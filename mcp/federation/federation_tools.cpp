/*
 * Moves memories between the local database and the central server in both directions. Sharing
 * settles type and body first, from the arguments or else from local reads, and then makes one
 * save call. Fetching makes one search call, prepares the rows to show, and only when asked to
 * import opens a local write transaction and saves rows from the untrimmed parse. Problems the
 * assistant can act on become error replies, while failed local work and most failed searches are
 * returned as errors of the Result.
 */
#include "mcp/federation/federation_tools.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "base/str_cat.h"
#include "mcp/central_endpoint.h"
#include "mcp/federation/federation_client.h"
#include "mcp/federation/federation_statements.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/reply_budget.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"
#include "mcp/memory/save_entity.h"
#include "mcp/peer_timeout.h"
#include "mcp/tool_arguments.h"

namespace korvane::mcp::federation {

namespace {

// What one fetch may bring: the answer body is refused past kMaxFetchAnswerBytes
// before it is read, and no more than kMaxFetchRows of its rows are shown or
// imported (the reply then says the list was cut).
constexpr std::size_t kMaxFetchRows = 1000;

// Whether the central server cut the row's body to fit its page: such a body is shown
// but never imported, which would keep it cut.
bool bodyWasCut(const JsonValue& row) { return row.find("body_bytes") != nullptr; }

// The rows as the reply shows them: at most kMaxFetchRows of them, each body longer
// than `preview` cut to it with its whole size and a notice (the assistant reads the
// reply; the import took the whole bodies before).
std::string shownRows(const JsonValue& parsed, const std::string& text, std::size_t preview) {
  // A result that is not a list has no rows to trim and goes out as it came.
  if (!parsed.isArray()) return text;
  // Tracks whether the original text still fits: with 1000 rows and no long body it is returned
  // without being written again, with 1001 it is not.
  bool changed = parsed.items().size() > kMaxFetchRows;
  JsonValue shown = JsonValue::array();
  for (std::size_t i = 0; i < parsed.items().size() && i < kMaxFetchRows; ++i) {
    // Works on a copy, because the import later reads the same parsed rows and needs their whole
    // bodies.
    JsonValue row = parsed.items()[i];
    JsonValue* body = row.isObject() ? row.find("body") : nullptr;
    // A body may be a plain string or a list of values, of which the first is taken. An empty list
    // is no string and so is left alone below.
    JsonValue* textValue = body != nullptr && body->isArray() && !body->items().empty()
                               ? &body->items().front()
                               : body;
    if (textValue != nullptr && textValue->isString() && textValue->asString().size() > preview) {
      // This refers into the value that is replaced a few lines down, so total and end have to be
      // worked out before that assignment.
      const std::string& whole = textValue->asString();
      const JsonValue* given = row.find("body_bytes");
      // A size given by the central server outranks the length received, since that body may be
      // cut already. With 800 bytes received, body_bytes 5000 and a cut at 500, the notice reads
      // "bytes 0-500 of 5000".
      const std::size_t total = given != nullptr && given->isInteger()
                                    ? static_cast<std::size_t>(given->asInteger())
                                    : whole.size();
      const std::size_t end = memory::bodyCut(whole, SIZE_MAX, preview);
      *textValue = JsonValue::string(whole.substr(0, end));
      row.put("body_bytes", JsonValue::integer(static_cast<std::int64_t>(total)));
      row.put("notice", JsonValue::string(strCat(
                            "Body cut: bytes 0-", end, " of ", total,
                            " shown; import it (memory_fetch with import: true) and read it with "
                            "memory_context.")));
      changed = true;
    }
    shown.items().push_back(std::move(row));
  }
  return changed ? toJsonText(shown) : text;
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
    // The outer result says whether the read worked, the inner optional whether anything was
    // found. Only the second case is something the caller can mend by giving a type.
    if (!*stored) return memory::errorReply("Entity not found locally; provide 'type' explicitly");
    type = std::move(**stored);
  }

  std::optional<std::string> body;
  if (const auto given = stringArgument(arguments, "body")) {
    body = std::string(*given);
  } else {
    // An entity that is not stored locally is no error here: body stays empty and is sent as null,
    // so a name can be shared with just a type.
    auto id = memory::findEntityId(context, *name);
    if (!id) return fail(id.error());
    if (*id) {
      auto stored = memory::readRopeBody(context, **id);
      if (!stored) return fail(stored.error());
      body = std::move(*stored);
    }
  }

  // The view passed on points into body, which lives until the call returns.
  auto shared = federationSave(*context.central, *name, type,
                               body ? std::optional<std::string_view>(*body) : std::nullopt);
  if (!shared) {
    std::optional<std::string> timeout;
    // A timeout gets a text made for this tool; other errors are shown by name. Either way the
    // failed share is a reply flagged as an error, not a failed Result.
    if (shared.error() == Error::Timeout) timeout = peerTimeoutText(context, "memory_share");
    return ToolReply{memory::formatShareFailed(timeout ? *timeout : errorName(shared.error())),
                     true};
  }
  return memory::messageReply("Entity shared to central.");
}

Result<ToolReply> fetchMemory(const ToolContext& context, const JsonValue& arguments) {
  if (context.central == nullptr) return noCentral();
  if (auto missing = missingArgument(arguments, {"query"})) return *missing;
  const auto query = stringArgument(arguments, "query");
  if (!query) return memory::errorReply("'query' must be a string");
  const JsonValue* import = arguments.find("import");
  // Only the JSON value true starts an import; a string "true" or a number leaves this a plain
  // search.
  const bool importing = import != nullptr && import->isBoolean() && import->asBoolean();
  auto offset = optionalCount(arguments, "offset");
  if (!offset) return offset.error();

  auto found = federationSearch(*context.central, *query, kMaxFetchAnswerBytes,
                                static_cast<std::size_t>(offset->value_or(0)));
  if (!found) {
    // Singled out because the caller can do something about it by narrowing the query; other
    // search errors are passed up unchanged.
    if (found.error() == Error::ReplyTooLarge) {
      return memory::errorReply(strCat("ReplyTooLarge: the central server's answer is over the ",
                                       kMaxFetchAnswerBytes,
                                       " bytes memory_fetch reads; narrow the query (more of the "
                                       "name), or lower the central server's --reply-budget."));
    }
    return fail(found.error());
  }
  // The text is kept beside its parsed form because shownRows returns it as it is when no row
  // needs changing.
  const std::string& results = found->results;
  auto parsed = memory::readResult(results);
  if (!parsed) return fail(parsed.error());
  const bool cut = parsed->isArray() && parsed->items().size() > kMaxFetchRows;
  const std::string shown = shownRows(*parsed, results, context.replies.previewBytes);
  // Each piece of the notice starts with a comma, as it is appended behind a member already
  // written. For 1200 rows it says that only the first 1000 of 1200 were taken.
  std::string notice = cut ? strCat(",\"truncated\":\"only the first ", kMaxFetchRows, " of ",
                                    parsed->items().size(), " rows were taken\"")
                           : std::string();
  if (found->nextOffset) {
    notice += strCat(",\"next_offset\":", *found->nextOffset,
                     ",\"notice\":\"More match on the central server: call again with offset=",
                     *found->nextOffset, " for the next page.\"");
  }
  // A plain search ends here, before any write transaction is begun.
  if (!importing) return ToolReply{strCat("{\"results\":", shown, notice, "}"), false};

  // The central server is trusted to offer memories, not to change them: a name this
  // memory already holds keeps its own text.
  std::int64_t imported = 0;
  std::int64_t skipped = 0;
  std::int64_t bodiesCut = 0;
  if (parsed->isArray()) {
    // The imports are one write transaction and one durable commit, begun only once
    // the central server has answered, so that the writer is never held across the
    // network.
    auto held = context.backend.beginWriteTransaction(context.database);
    if (!held) return fail(held.error());
    // The transaction may be null. Then the rows are saved through the context as given, and the
    // commit after the loop is passed over.
    const ToolContext inside = *held ? throughBackend(context, **held) : context;
    const std::size_t rows = std::min(parsed->items().size(), kMaxFetchRows);
    for (std::size_t i = 0; i < rows; ++i) {
      const JsonValue& row = parsed->items()[i];
      // Rows that are no object, or lack a name or type, are passed over without being counted, so
      // the counters in the reply can add up to less than the rows shown.
      if (!row.isObject()) continue;
      const auto name = memory::getStringField(row, "name");
      const auto type = memory::getStringField(row, "type");
      if (!name || !type) continue;
      // Tested before the lookup, so a cut row counts as body_cut even when its name is already
      // held here.
      if (bodyWasCut(row)) {
        ++bodiesCut;
        continue;
      }
      // Looks up through the same context the saves use, one row at a time, so a name repeated
      // within the answer is checked after its first row was handled.
      auto existing = memory::findEntityId(inside, *name);
      // Leaves before the commit below, as does any other error returned from this loop.
      if (!existing) return fail(existing.error());
      if (*existing) {
        ++skipped;
        continue;
      }
      const auto body = memory::getStringField(row, "body");
      // A row without a body is saved with an empty one. A save that does not succeed is merely
      // left out of the count, and the loop goes on.
      if (memory::saveEntity(inside, *name, *type, body.value_or(""))) ++imported;
    }
    if (*held) KORVANE_TRY_VOID((*held)->commit());
  }
  if (bodiesCut > 0) {
    notice += strCat(",\"body_cut\":", bodiesCut,
                     ",\"body_cut_notice\":\"The central server cut the body of ", bodiesCut,
                     " rows to fit its answer; they were not imported.\"");
  }
  return ToolReply{strCat("{\"results\":", shown, ",\"imported\":", imported,
                          ",\"skipped\":", skipped, notice, "}"),
                   false};
}

}  // namespace korvane::mcp::federation
