#pragma once
// A JSON-line connection: the document service as a peer meets it.
//
// The stream is cut at each newline; an empty line is skipped, every other line is
// one request (document_request.h) answered by one reply line. Replies to lines
// that arrived together leave together. A line may hold up to kMaxJsonLine bytes,
// and kPreLoginMessageLimit before the connection has logged in; a longer one ends
// the connection, and so does a line not complete within the frame timeout of its
// first byte, or silence between lines past the idle timeout (the frame timeout
// before login: message_deadline.h). Buffered input counts against the server's
// input budget (input_budget.h).
//
// The gate is the one TESK connections pass (auth_gate.h): a connection starts with
// every capability while the server does not require authentication, and with none
// while it does; the request {"op":"auth","user":...,"password":...} (optionally
// "database", else the server's default database) logs in against that database's
// users. A request of an unauthenticated connection, or one its capabilities do not
// cover, is answered with the error Unauthorized and the connection stays. Reads
// need READ, writes (store, store_many, delete, an UPSERT statement) WRITE,
// register_index ADMIN; `use` of a database that does not exist yet creates it and
// needs WRITE. A login from another database than the server's default grants its
// capabilities on that database only. Logins go through the server's login throttle
// (login_throttle.h): failures slow the connection and its peer down, and a
// connection that failed too often is answered Unauthorized and closed.
//
// A line that looks like HTTP (a request line such as "POST / HTTP/1.1", or a
// header line) ends the connection without an answer: a browser's cross-protocol
// request never reaches the store.
//
// While the connection has no database, each request first switches it to the
// server's default database (a failure is not an error: the next line tries again).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/registry.h"
#include "server/document/document_request.h"
#include "server/net/auth_gate.h"
#include "server/net/listener.h"
#include "server/tesk/tesk_connection.h"

namespace korvane::server::document {

inline constexpr std::size_t kMaxJsonLine = 64u * 1024 * 1024;

// Whether a line is an HTTP request line or header line rather than JSON.
bool looksLikeHttp(std::string_view line);

class DocumentConnection {
 public:
  // `peer`: whom failed logins count against (login_throttle.h); empty: this
  // connection alone.
  explicit DocumentConnection(const tesk::TeskServerContext& server, std::string_view peer = {});

  enum class Action : std::uint8_t { kKeep, kClose };
  // Answers one non-empty line, appending the reply line to `reply`.
  Action handleLine(std::string_view line, std::string& reply);

  const storage::SessionDatabase& session() const { return session_; }
  // Whether the connection passes the gate (logged in, or no login needed).
  bool loggedIn() const { return net::passesGate(auth_); }

 private:
  void login(const DocumentRequest& request, std::string& reply);
  bool permits(const DocumentRequest& request);

  const tesk::TeskServerContext& server_;
  storage::SessionDatabase session_;
  // The connection's authority: its capabilities and the database whose users
  // granted them (auth_gate.h).
  net::ConnectionAuth auth_;
  std::string peer_;
  ConnectionLogins logins_;
  bool closeAfterReply_ = false;
};

// The listener's handler for JSON-line connections.
void serveDocumentConnection(net::ByteStream& stream, std::string_view firstBytes,
                             const net::ConnectionInfo& info);

}  // namespace korvane::server::document
