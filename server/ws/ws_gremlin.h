#pragma once
// Gremlin over WebSocket: what one WebSocket message asks and how it is answered.
//
// A message that starts with the TESK magic is one TESK frame, answered with TESK
// frames (each sent as a WebSocket binary message) by the TESK dispatcher, whose own
// gate and capability rules apply. Any other message is a GraphBinary request
// (version byte 0x81, after any prefix such as a driver's media-type header) with the
// ops `authentication` (SASL PLAIN, raw or Base64), `close`, `eval` (a script, with
// `bindings`) and `bytecode`; `aliases` {g: name} selects the database for the rest
// of the connection, and a name no database may have (storage/database_name.h)
// fails the request with that error (BadPathName, ReservedName). Every GraphBinary
// request gets exactly one response message, except an `authentication` whose
// success replays a held request. A `close` (sessionless or naming a session) is
// answered 204 without data, as Gremlin Server answers it, and ends the connection.
//
// The gate: on a connection that must still authenticate, the first request is held
// (one, at most kMaxHeldRequest bytes) and answered 407; a successful authentication
// then answers it under its own id. Later requests before that get 403.
//
// A login is checked against the database the request selects (its own `aliases`,
// else those of the held request, else the connection's current or default
// database); when that database does not know the user, the server's default
// database is asked, and its accounts hold for every database; a database name no
// database may have is answered with its error, and no password is checked. A login
// checked in another database grants nothing on any other, over GraphBinary and
// TESK frames alike. Logins go through the server's login throttle
// (login_throttle.h); a connection that failed too often is answered 401 and closed
// (kClose).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/tesk/tesk_connection.h"
#include "server/tesk/tesk_dispatch.h"
#include "wire/result_chunk_writer.h"

namespace korvane::server::ws {

// The largest request held while the connection authenticates.
inline constexpr std::size_t kMaxHeldRequest = 1024 * 1024;

// The state of one WebSocket connection between its messages.
struct WsGremlinSession {
  explicit WsGremlinSession(const tesk::TeskServerContext& context) : tesk(context) {
    tesk.overWebSocket = true;
  }

  // The connection's authority (its login and the database that checked it), the
  // current database and the TESK paging state: GraphBinary requests and TESK
  // frames of the connection read the same record.
  tesk::TeskSession tesk;
  std::optional<std::string> held;
};

// Answers one WebSocket message; replies go to `out` (the connection's reply
// buffer). kShutdown comes only from TESK frames; kClose from TESK frames, from a
// `close`, and from a connection whose logins failed too often.
tesk::DispatchAction handleWebSocketMessage(WsGremlinSession& session,
                                            const tesk::TeskServerContext& context,
                                            std::string_view message, wire::ByteSink& out);

// Whether an error is answered 499 (a malformed request) rather than 500.
bool isMalformedGremlinRequest(Error error);

}  // namespace korvane::server::ws
