/*
 * Sends a query and prints the reply frames until the response is over. exchange runs the loop:
 * handleResponseFrame prints each frame and says whether it closes the response, and exchange then
 * decides between resuming a paused result, failing and returning. The running result count is
 * shared by both, so numbering goes on across pages. runQuery wraps the loop to turn a failed
 * allocation into an error and to flush what was printed.
 */
#include "console/query_exchange.h"

#include <string>

#include "console/result_format.h"
#include "wire/binary_value_decode.h"
#include "wire/tesk_client.h"

namespace korvane::console {
namespace {

using wire::TeskMessageType;

enum class FrameOutcome { kContinue, kDone };

// Nothing here fails the exchange: a payload that cannot be decoded, or decodes to another shape,
// gets a fixed text, and reading goes on to the end of the response.
void printErrorFrame(std::string_view payload, ErrWriter& out) {
  auto value = wire::decodeBinaryValue(payload);
  if (!value) {
    out.write("ERROR: <undecodable error payload>\n");
  } else if (auto text = wire::errorFrameText(payload)) {
    out.write("ERROR: ");
    out.writeRemote(*text);
    out.put('\n');
  } else {
    out.write("ERROR: (unexpected payload shape)\n");
  }
}

// Every type other than end, page_pause and error is handled as a result.
Result<FrameOutcome> handleResponseFrame(std::uint8_t type, std::string_view payload,
                                         std::uint64_t& chunkCount, ErrWriter& out) {
  switch (static_cast<TeskMessageType>(type)) {
    case TeskMessageType::kEnd:
    case TeskMessageType::kPagePause: return FrameOutcome::kDone;
    // An error frame does not end the response. The frames after it must still be read, or the
    // next query would take them for its own reply.
    case TeskMessageType::kError: printErrorFrame(payload, out); return FrameOutcome::kContinue;
    default: break;
  }
  // An empty result still takes a number.
  if (payload.empty()) {
    // With a value, an empty result and a value, the printed numbers are [0] and [2].
    ++chunkCount;
    return FrameOutcome::kContinue;
  }
  auto value = wire::decodeBinaryValue(payload);
  // Decoding comes before the number is printed, so a bad payload leaves no half-written line.
  if (!value) return fail(value.error());
  out.put('[');
  out.write(std::to_string(chunkCount));
  out.write("] ");
  formatGremlinValue(out, *value, 0);
  out.put('\n');
  // Results show as they arrive, not when the response ends.
  out.flush();
  ++chunkCount;
  return FrameOutcome::kContinue;
}

Result<void> sendQuery(ConsoleConnection& connection, std::string_view db,
                       std::string_view script) {
  auto frame = wire::encodeRequest(TeskMessageType::kQuery, db, script);
  if (!frame) {
    return fail(frame.error() == Error::PayloadTooLarge ? Error::ScriptTooLarge : frame.error());
  }
  return connection.writeAll(*frame);
}

Result<void> exchange(ConsoleConnection& connection, std::string_view db, std::string_view script,
                      ErrWriter& out) {
  KORVANE_TRY_VOID(sendQuery(connection, db, script));
  std::uint64_t chunkCount = 0;
  // The count when the current page began. If the first page brings 2 results, the pause moves
  // this from 0 to 2; another pause with the count still at 2 ends the query.
  std::uint64_t pageStart = 0;
  bool errorSeen = false;
  for (;;) {
    auto reply = wire::readReply(connection);
    if (!reply) return fail(reply.error());
    const std::uint8_t type = reply->type;
    const std::string& payload = reply->payload;

    auto outcome = handleResponseFrame(type, payload, chunkCount, out);
    if (!outcome) return fail(outcome.error());
    // After an error the pause is not resumed; it falls through as the end of the response and
    // gives RemoteQueryFailed.
    if (type == static_cast<std::uint8_t>(TeskMessageType::kPagePause) && !errorSeen) {
      // A page that brought nothing would be asked for again and again.
      if (chunkCount == pageStart) return fail(Error::ResultPageNotResumed);
      // The server keeps the query's place on this connection: the same query again
      // goes on after the page, and the numbering with it.
      pageStart = chunkCount;
      KORVANE_TRY_VOID(sendQuery(connection, db, script));
      continue;
    }
    if (type == static_cast<std::uint8_t>(TeskMessageType::kError)) errorSeen = true;
    if (*outcome == FrameOutcome::kDone) {
      if (errorSeen) return fail(Error::RemoteQueryFailed);
      return {};
    }
  }
}

}  // namespace

// These errors leave the stream between two responses or untouched. An error added to this list
// must do the same, since the loop in the console goes on using the connection.
bool connectionUsableAfter(Error error) {
  return error == Error::RemoteQueryFailed || error == Error::ResultPageNotResumed ||
         error == Error::NameTooLong || error == Error::ScriptTooLarge;
}

Result<void> runQuery(ConsoleConnection& connection, std::string_view db, std::string_view script,
                      ErrWriter& out) {
  Result<void> result;
  try {
    result = exchange(connection, db, script, out);
  } catch (const std::bad_alloc&) {
    // Memory may run out halfway through a reply, so connectionUsableAfter does not list this
    // error.
    result = fail(Error::OutOfMemory);
  }
  // Flushed on failure too, so results that came before the error are shown.
  out.flush();
  return result;
}

}  // namespace korvane::console
