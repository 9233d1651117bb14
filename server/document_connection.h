#pragma once
// A JSON-line connection: the document service as a peer meets it.
//
// The stream is cut at each newline; an empty line is skipped, every other line is
// one request (document_request.h) answered by one reply line. Replies to lines
// that arrived together leave together. A line may hold up to kMaxJsonLine bytes;
// a longer one ends the connection.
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
// capabilities on that database only. Failed logins slow the connection down.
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
#include "server/auth_gate.h"
#include "server/document_request.h"
#include "server/listener.h"
#include "server/tesk_connection.h"

namespace korvane::server {

inline constexpr std::size_t kMaxJsonLine = 64u * 1024 * 1024;

// Whether a line is an HTTP request line or header line rather than JSON.
bool looksLikeHttp(std::string_view line);

class DocumentConnection {
 public:
  explicit DocumentConnection(const TeskServerContext& server);

  enum class Action : std::uint8_t { kKeep, kClose };
  // Answers one non-empty line, appending the reply line to `reply`.
  Action handleLine(std::string_view line, std::string& reply);

  const storage::SessionDatabase& session() const { return session_; }

 private:
  void login(const DocumentRequest& request, std::string& reply);
  bool permits(const DocumentRequest& request);

  const TeskServerContext& server_;
  storage::SessionDatabase session_;
  ConnectionAuth auth_;
  // The database whose users granted `auth_`; empty: the server's default, whose
  // accounts hold on every database.
  std::string authDatabase_;
  unsigned failedLogins_ = 0;
};

// The listener's handler for JSON-line connections.
void serveDocumentConnection(ByteStream& stream, std::string_view firstBytes,
                             const ConnectionInfo& info);

}  // namespace korvane::server
