/*
 * Sends graph queries through the backend and turns their JSON answers into values, ids and
 * errors. Each query here goes out through runQuery; queryOrFail and runCheckedQuery add the
 * failure row check, and findEntityId builds on queryOrFail. Parsing goes through readResult,
 * which restores stored texts before the other readers look at them. No state is kept between
 * calls. Pointers and string views handed out by the row readers lead into the JsonValue they were
 * read from and last no longer than it.
 */
#include "mcp/memory/result_readers.h"

#include <charconv>

#include "access/failure_row.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/quoting.h"

namespace korvane::mcp::memory {

namespace {

constexpr std::size_t kDetailResultBytes = 120;
constexpr std::size_t kDetailQueryBytes = 160;

// The first element of a result array, or nullptr (see firstResultString).
Result<const JsonValue*> firstElement(std::string_view result, JsonValue& holder) {
  // An empty text is not JSON, so it is answered here, together with "[]", as nothing found
  // instead of reaching the parser.
  if (result.size() < 3) return nullptr;
  auto parsed = readResult(result);
  if (!parsed) return fail(parsed.error());
  holder = std::move(*parsed);
  if (!holder.isArray() || holder.items().empty()) return nullptr;
  // The pointer leads into holder, which the caller owns: holder must outlive it and stay
  // unchanged while it is used.
  return &holder.items().front();
}

// Whether any string was changed.
bool decodeStoredTexts(JsonValue& value) {
  if (value.isString()) {
    if (!encodedForm(value.asString())) return false;
    value = JsonValue::string(textFromStored(value.asString()));
    return true;
  }
  bool changed = false;
  if (value.isArray()) {
    // The recursive call stands left of || so that it runs for every item; the other way round,
    // the first change would leave the later items undecoded.
    for (JsonValue& item : value.items()) changed = decodeStoredTexts(item) || changed;
  } else if (value.isObject()) {
    // Member values are decoded, but member names stay as they came.
    for (JsonMember& member : value.members()) changed = decodeStoredTexts(member.value) || changed;
  }
  return changed;
}

}  // namespace

Result<JsonValue> readResult(std::string_view result) {
  auto parsed = readJson(result, kResultRules);
  if (parsed) decodeStoredTexts(*parsed);
  return parsed;
}

Result<std::optional<std::string>> firstResultString(std::string_view result) {
  JsonValue holder;
  auto first = firstElement(result, holder);
  if (!first) return fail(first.error());
  if (*first == nullptr || !(*first)->isString()) return std::optional<std::string>();
  return std::optional<std::string>((*first)->asString());
}

Result<std::optional<std::int64_t>> firstResultId(std::string_view result) {
  JsonValue holder;
  auto first = firstElement(result, holder);
  if (!first) return fail(first.error());
  const JsonValue* value = *first;
  if (value == nullptr) return std::optional<std::int64_t>();
  if (value->isInteger()) return std::optional<std::int64_t>(value->asInteger());
  if (value->isString()) return parseDecimal(value->asString());
  return std::optional<std::int64_t>();
}

const JsonValue* rowValue(const JsonValue& row, std::string_view key) {
  const JsonValue* member = row.find(key);
  if (member == nullptr) return nullptr;
  // For ["a","b"] this gives "a"; further values of the property are passed over.
  if (member->isArray()) return member->items().empty() ? nullptr : &member->items().front();
  return member;
}

std::optional<std::string_view> getStringField(const JsonValue& row, std::string_view key) {
  const JsonValue* value = rowValue(row, key);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return std::string_view(value->asString());
}

std::optional<std::int64_t> getIntegerField(const JsonValue& row, std::string_view key) {
  const JsonValue* value = rowValue(row, key);
  if (value == nullptr) return std::nullopt;
  if (value->isInteger()) return value->asInteger();
  if (value->isString()) return parseDecimal(value->asString());
  return std::nullopt;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so "12x" reads as 12 with at short
  // of the end and is refused. "9223372036854775808" is one past the largest value and is refused
  // through ec.
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

std::optional<Error> failureRowError(std::string_view result) {
  if (!access::isFailureRow(result)) return std::nullopt;
  const auto name = access::failureRowName(result);
  if (name) {
    if (auto known = errorFromName(*name)) return known;
  }
  return Error::GraphError;
}

Result<std::optional<JsonValue>> runCheckedQuery(const ToolContext& context,
                                                 std::string_view gremlin, std::string& detail,
                                                 std::optional<Error>* named) {
  auto result = runQuery(context, gremlin);
  if (!result) return fail(result.error());
  // An empty answer has to be caught before readResult, since it is not JSON.
  if (result->empty()) return std::optional<JsonValue>();
  if (access::isFailureRow(*result)) {
    // named and detail are written on this path alone; after any other outcome they hold what the
    // caller put there. The error returned is GraphError whatever the row names, so named is the
    // way to learn more.
    if (named != nullptr) *named = failureRowError(*result);
    detail.assign(std::string_view(*result).substr(0, kDetailResultBytes));
    detail += " <- ";
    detail += gremlin.substr(0, kDetailQueryBytes);
    return fail(Error::GraphError);
  }
  auto parsed = readResult(*result);
  if (!parsed) return fail(parsed.error());
  return std::optional<JsonValue>(std::move(*parsed));
}

Result<std::string> queryOrFail(const ToolContext& context, std::string_view gremlin) {
  auto result = runQuery(context, gremlin);
  if (!result) return result;
  // On success the raw text goes back, with stored forms still encoded until readResult parses it.
  if (auto failed = failureRowError(*result)) return fail(*failed);
  return result;
}

Result<std::string> runQuery(const ToolContext& context, std::string_view gremlin) {
  return context.backend.query(context.database, gremlin);
}

Result<std::optional<std::int64_t>> findEntityId(const ToolContext& context,
                                                 std::string_view name) {
  auto result = queryOrFail(context, findEntityIdQuery(name));
  if (!result) return fail(result.error());
  return firstResultId(*result);
}

}  // namespace korvane::mcp::memory
