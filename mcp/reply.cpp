/*
 * Writes JSON-RPC 2.0 responses and small error objects as text. Both response writers open an
 * object, let writeEnvelopeHead add the version and id, then add either an error or a result
 * member.
 */
#include "mcp/reply.h"

namespace korvane::mcp {

// The caller must have an object open and must close it.
void writeEnvelopeHead(JsonWriter& writer, const JsonValue& id) {
  writer.key("jsonrpc");
  writer.string("2.0");
  writer.key("id");
  // The id is echoed as JSON of its own kind: 7 stays a number and "7" a string.
  std::string idText;
  writeJson(idText, id);
  writer.raw(idText);
}

std::string writeErrorResponse(const JsonValue& id, std::int32_t code, std::string_view message) {
  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writeEnvelopeHead(writer, id);
  writer.key("error");
  writer.beginObject();
  writer.key("code");
  writer.integer(code);
  writer.key("message");
  writer.string(message);
  writer.endObject();
  writer.endObject();
  return out;
}

std::string writeToolResult(const JsonValue& id, std::string_view text, bool isError) {
  std::string out;
  // Leaves room for escapes and the envelope: 800 bytes of text reserve 800 + 100 + 96 = 996.
  out.reserve(text.size() + text.size() / 8 + 96);
  JsonWriter writer(out);
  writer.beginObject();
  writeEnvelopeHead(writer, id);
  writer.key("result");
  writer.beginObject();
  writer.key("content");
  writer.beginArray();
  writer.beginObject();
  writer.key("type");
  writer.string("text");
  writer.key("text");
  // JSON inside text is escaped as a string, not nested as an object.
  writer.string(text);
  writer.endObject();
  writer.endArray();
  writer.key("isError");
  writer.boolean(isError);
  writer.endObject();
  writer.endObject();
  return out;
}

std::string unknownToolMessage(std::string_view name) {
  std::string message = "Method not found: no tool is named '";
  message += name;
  message += '\'';
  return message;
}

void writeErrorMember(std::string_view text, JsonWriter& writer) {
  writer.beginObject();
  writer.key("error");
  writer.string(text);
  writer.endObject();
}

std::string errorMemberText(std::string_view text) {
  std::string out;
  JsonWriter writer(out);
  writeErrorMember(text, writer);
  return out;
}

}  // namespace korvane::mcp
