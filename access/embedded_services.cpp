/*
 * Runs the server's admin and document handlers inside the host process and turns what they
 * produce into plain text. An admin command writes its replies as wire frames into a memory
 * buffer, which is then walked for its last string result. A document request is screened, parsed
 * and run on a session made for that one call, so no current database carries over to the next.
 * Running out of memory during a call comes back as an error value, not an exception.
 */
#include "access/embedded_services.h"

#include <new>

#include "base/byte_order.h"
#include "base/log.h"
#include "engine/storage/database_name.h"
#include "engine/storage/registry.h"
#include "server/admin/admin_execute.h"
#include "server/document/document_json.h"
#include "server/document/document_request.h"
#include "wire/result_chunk_writer.h"
#include "wire/tesk_frame.h"

namespace korvane::access {
namespace {

constexpr std::string_view kScope = "ffi";
constexpr std::uint8_t kStringKind = 5;

// The string of the last whole `result` frame holding one; frames that do not fit
// the buffer end the walk.
std::optional<std::string> lastReplyText(std::string_view frames) {
  std::optional<std::string> last;
  while (frames.size() >= wire::kTeskHeaderSize) {
    auto header = wire::decodeTeskHeader(frames);
    if (!header) break;
    const std::size_t start = wire::kTeskHeaderSize + header->nameLength;
    if (frames.size() - wire::kTeskHeaderSize <
        std::size_t{header->nameLength} + header->payloadLength) {
      break;
    }
    const std::string_view payload = frames.substr(start, header->payloadLength);
    // The payload is read as one kind byte, a four-byte big-endian length, then the text, so a
    // 9-byte payload holds at most 4 bytes of text. A shorter one ends the walk, keeping the text
    // found so far.
    if (payload.size() < 5) break;
    const std::uint32_t length = loadBe32(payload.data() + 1);
    // Widened to 64 bits, because a length near the 32-bit maximum plus 5 would wrap and pass the
    // check.
    if (std::uint64_t{length} + 5 > payload.size()) break;
    if (static_cast<std::uint8_t>(payload[0]) == kStringKind &&
        header->messageType == static_cast<std::uint8_t>(wire::TeskMessageType::kResult)) {
      last = std::string(payload.substr(5, length));
    }
    frames.remove_prefix(start + header->payloadLength);
  }
  return last;
}

// Whether a request names a database of its own or runs a CQL query: the host chose
// the database, and this entry runs no CQL.
bool refusedHere(std::string_view request) {
  auto json = server::document::readDocumentJson(request);
  if (json && json->isObject()) {
    const JsonValue* database = json->find("database");
    if (database != nullptr && !database->isNull()) return true;
  }
  // Text that does not parse is not refused here; the caller parses it again and answers with the
  // error line.
  auto parsed = server::document::parseDocumentRequest(request);
  return parsed && (parsed->op == server::document::DocumentOp::kUse ||
                    parsed->op == server::document::DocumentOp::kQuery ||
                    parsed->op == server::document::DocumentOp::kAuth);
}

}  // namespace

Result<std::optional<std::string>> runAdminCommand(storage::Registry& registry,
                                                   std::string_view command) {
  try {
    wire::MemorySink sink;
    wire::ResultChunkWriter writer(sink, wire::RequestId{});
    if (auto ran = server::admin::executeAdminCommand(registry, command, writer); !ran) {
      log::error(kScope, "korvanedb_admin_command failed: ", errorName(ran.error()));
      return fail(ran.error());
    }
    // Flushed before the walk, since the frames are read from the sink and not from the writer.
    KORVANE_TRY_VOID(wire::flushResultChunks(writer));
    return lastReplyText(sink.bytes);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<std::string> runDocumentRequestOn(storage::Registry& registry, std::string_view database,
                                         std::string_view request) {
  try {
    // Refusal and parsing come before the switch, so a request stopped by either opens no
    // database.
    if (refusedHere(request)) return std::string(kDocumentRefusal);
    auto parsed = server::document::parseDocumentRequest(request);
    if (!parsed) return server::document::documentErrorLine(parsed.error());
    storage::SessionDatabase session;
    session.registry = &registry;
    auto switched = storage::checkDatabaseName(database);
    if (switched) switched = storage::switchDatabase(session, database);
    if (!switched) {
      log::error(kScope, "korvanedb_document switchDatabase failed: ", errorName(switched.error()));
      return fail(switched.error());
    }
    std::string reply;
    if (auto ran = server::document::runDocumentRequest(session, *parsed, reply); !ran) {
      if (ran.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
      // Lines written before the failure are kept, and the error line follows them.
      reply += server::document::documentErrorLine(ran.error());
    }
    return reply;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::access
