/*
 * Ties the shared JSON reader and writer to the document service's one set of read rules and one
 * write style, so that its callers parse and print documents alike.
 */
#include "server/document/document_json.h"

#include "base/json_text.h"

namespace korvane::server::document {

Result<JsonValue> readDocumentJson(std::string_view text) {
  return readJson(text, kDocumentReadRules);
}

void writeDocumentJson(std::string& out, const JsonValue& value) {
  writeJson(out, value, kDocumentWriteStyle);
}

std::string documentJsonText(const JsonValue& value) {
  return toJsonText(value, kDocumentWriteStyle);
}

void writeJsonString(std::string& out, std::string_view text) {
  appendJsonString(out, text, JsonEscapes::kAllShortForms);
}

}  // namespace korvane::server::document
