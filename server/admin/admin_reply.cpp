/*
 * Builds each reply document as text in memory and sends it as one string chunk. The four public
 * functions differ only in what they pass to one helper: the status, an optional code, the last
 * field's key, and whether its value is escaped or copied.
 */
#include "server/admin/admin_reply.h"

#include <new>
#include <string>

#include "base/json_text.h"
#include "server/tesk/tesk_frames.h"

namespace korvane::server::admin {

namespace {

Result<void> send(wire::ResultChunkWriter& writer, std::string_view status,
                  const std::string_view* code, std::string_view key, std::string_view value,
                  bool valueIsJson) {
  try {
    std::string document = "{\"status\":";
    appendJsonString(document, status);
    if (code != nullptr) {
      document += ",\"code\":";
      appendJsonString(document, *code);
    }
    document += ",\"";
    // The key goes in unescaped, so it has to be a plain name such as "message" or "result".
    document += key;
    document += "\":";
    if (valueIsJson) {
      // Copied as it stands, so malformed JSON here makes the whole reply malformed.
      document += value;
    } else {
      appendJsonString(document, value);
    }
    document += '}';
    return tesk::sendStringChunk(writer, document);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace

Result<void> sendAdminOk(wire::ResultChunkWriter& writer, std::string_view text) {
  return send(writer, "ok", nullptr, "message", text, false);
}

Result<void> sendAdminResult(wire::ResultChunkWriter& writer, std::string_view json) {
  return send(writer, "ok", nullptr, "result", json, true);
}

Result<void> sendAdminError(wire::ResultChunkWriter& writer, std::string_view text) {
  return send(writer, "error", nullptr, "message", text, false);
}

Result<void> sendAdminErrorCode(wire::ResultChunkWriter& writer, std::string_view code,
                                std::string_view text) {
  return send(writer, "error", &code, "message", text, false);
}

}  // namespace korvane::server::admin
