#pragma once
// Answering one TESK frame: the name check, the authentication gate, the capability
// rules and each message type. Every reply goes to the `replies` sink the caller
// gives (the connection's reply buffer, or a WebSocket message writer); the caller
// sends it and then acts on the returned action.
//
// Replies, each frame carrying the request's id:
//   query             result frames, at most one error, then end or page_pause;
//                     over 1,048,576 bytes of script: error PayloadTooLarge, close
//   shutdown          nothing; the connection closes and the server stops
//   admin             the command's reply document as a result, end; a failed
//                     command: error <name>, end (see admin_frame.h)
//   auth              an empty result and end; bad credentials: error Unauthorized
//                     alone (with a login throttle: checked only at its turn
//                     after the connection's delay and its peer's spacing, and
//                     the connection closes after too many failures); a failed
//                     user-table read: error <name> alone
//   flush_privileges  end
//   mcp_hello         an empty result and end
//   anything else     error UnknownMessageType, close
// A request the gate or the capability rules refuse gets error Unauthorized and end;
// a frame whose name is not a plain database name gets error BadPathName and end.
// query, shutdown and admin need the gate; shutdown, admin and flush_privileges also
// need ADMIN on every database. A query runs with the capabilities the login holds
// on the database it names (auth_gate.h); one that names a database that does not
// exist is refused with DatabaseNotFound and end unless it holds WRITE there, since
// running it would create the database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/net/byte_stream.h"
#include "server/tesk/tesk_connection.h"
#include "wire/result_chunk_writer.h"

namespace korvane::server::tesk {

enum class DispatchAction : std::uint8_t { kKeep = 0, kClose = 2, kShutdown = 3 };

// Scripts longer than this are refused before anything parses them.
inline constexpr std::size_t kMaxScriptBytes = 1024 * 1024;

// `frame` is one whole frame whose header passed the framing checks and whose size
// is 28 + N + L.
DispatchAction dispatchMessage(TeskSession& session, const TeskServerContext& context,
                               std::string_view frame, wire::ByteSink& replies);

// Clears the running flag after a shutdown request was answered, logs it and wakes
// the listener.
void requestServerStop(const TeskServerContext& context);

// Collects the replies of one message. With a stream, flush sends what was collected
// and empties the buffer, so a long result goes out while the query still runs;
// without one (tests), flush does nothing and everything stays in `bytes`.
class ReplyBuffer final : public wire::ByteSink {
 public:
  ReplyBuffer() = default;
  explicit ReplyBuffer(net::ByteStream* stream) : stream_(stream) {}
  Result<void> writeAll(std::string_view data) override;
  Result<void> writeByte(std::uint8_t byte) override;
  Result<void> flush() override;

  std::string bytes;

 private:
  net::ByteStream* stream_ = nullptr;
};

}  // namespace korvane::server::tesk
