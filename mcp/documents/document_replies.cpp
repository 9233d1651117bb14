/*
 * Builds the JSON reply texts and reads an integer back out of an engine result. The error replies
 * escape what they are given, whereas formatResultsReply inserts its rows untouched.
 */
#include "mcp/documents/document_replies.h"

#include "base/json_text.h"
#include "mcp/memory/result_readers.h"

namespace korvane::mcp::documents {

namespace {

constexpr std::size_t kDetailResultBytes = 120;
constexpr std::size_t kDetailQueryBytes = 160;

}  // namespace

std::string formatErrorReply(std::string_view text) {
  std::string out = "{\"error\": ";
  // Adds the quotes and the escaping, so the pieces around it hold neither.
  appendJsonString(out, text);
  out += '}';
  return out;
}

ToolReply errorToolText(std::string_view message) { return {formatErrorReply(message), true}; }

ToolReply formatGraphErrorReply(std::string_view detail) {
  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("error");
  writer.string("GraphError");
  writer.key("detail");
  writer.string(detail);
  writer.endObject();
  return {std::move(out), true};
}

std::string formatGraphErrorDetail(std::string_view result, std::string_view query) {
  // substr takes what there is when the text is shorter than the limit.
  std::string out(result.substr(0, kDetailResultBytes));
  out += " <- ";
  out += query.substr(0, kDetailQueryBytes);
  return out;
}

std::string formatResultsReply(std::string_view rows) {
  std::string out = "{\"results\": ";
  // The rows must already be one valid JSON value, as nothing is escaped or checked here.
  out += rows;
  out += '}';
  return out;
}

Result<std::optional<std::int64_t>> readQueryInteger(std::string_view result) {
  auto value = memory::readResult(result);
  if (!value) return fail(value.error());
  if (value->isInteger()) return std::optional<std::int64_t>(value->asInteger());
  // Both 7 and [7, 9] give 7; an empty array or a string gives an empty optional, not an error.
  if (value->isArray() && !value->items().empty() && value->items().front().isInteger()) {
    return std::optional<std::int64_t>(value->items().front().asInteger());
  }
  return std::optional<std::int64_t>();
}

}  // namespace korvane::mcp::documents
