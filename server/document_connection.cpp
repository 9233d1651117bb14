/*
 * Serves the JSON-line protocol over one byte stream. serveDocumentConnection reads blocks, cuts
 * them at newlines, passes each non-empty line to handleLine and sends the gathered replies.
 * handleLine turns away HTTP, parses the line, lets a login through ahead of the gate, and checks
 * the gate and then the capabilities before a request runs. The login state, the session's current
 * database and the count of failed logins belong to one DocumentConnection, so they carry over
 * from line to line.
 */
#include "server/document_connection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "base/log.h"
#include "engine/exec/executor_log.h"
#include "engine/storage/database_name.h"
#include "server/cql_execute.h"

namespace korvane::server {

namespace {

constexpr std::string_view kScope = "service";
constexpr std::size_t kReadSize = 64 * 1024;
// Replies gathered from one read leave once they pass this size.
constexpr std::size_t kReplyFlushSize = 1024 * 1024;
constexpr std::chrono::milliseconds kFirstLoginDelay{100};
constexpr std::chrono::milliseconds kLongestLoginDelay{3200};

bool isTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Gives the capability an operation needs, or 0 where none is asked. A query is judged by its
// statement. An operation missing from the switch falls through to ADMIN, so a newly added one
// starts out with the strictest demand.
CapabilityMask capabilityFor(const DocumentRequest& request) {
  switch (request.op) {
    case DocumentOp::kServerInfo:
    case DocumentOp::kUse:
    case DocumentOp::kAuth: return 0;
    case DocumentOp::kRetrieve:
    case DocumentOp::kLs:
    case DocumentOp::kIsIndexRegistered:
    case DocumentOp::kDatabaseInfo: return storage::kCapabilityRead;
    case DocumentOp::kQuery:
      return request.query && cqlStatementWrites(*request.query) ? storage::kCapabilityWrite
                                                                 : storage::kCapabilityRead;
    case DocumentOp::kStore:
    case DocumentOp::kStoreMany:
    case DocumentOp::kDelete: return storage::kCapabilityWrite;
    case DocumentOp::kRegisterIndex: return storage::kCapabilityAdmin;
  }
  return storage::kCapabilityAdmin;
}

}  // namespace

// Tests for a request line first, then for a header line. "POST / HTTP/1.1" has four capitals, a
// blank and a target that starts with '/'; "Host: x" has a run of token characters that ends at a
// colon. A JSON object cannot match, since '{' is neither a capital nor a token character.
bool looksLikeHttp(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t method = 0;
  while (method < line.size() && line[method] >= 'A' && line[method] <= 'Z') ++method;
  if (method > 0 && method < line.size() && line[method] == ' ') {
    const std::string_view target = line.substr(method + 1);
    if (target.starts_with('/') || target.starts_with('*') || target.starts_with("http://") ||
        target.starts_with("https://") || line.find(" HTTP/") != std::string_view::npos) {
      return true;
    }
  }
  std::size_t name = 0;
  while (name < line.size() && isTokenChar(line[name])) ++name;
  return name > 0 && name < line.size() && line[name] == ':';
}

// `server` is kept by reference and must outlive the connection. The flag is read once, here, and
// a missing flag counts as authentication not required.
DocumentConnection::DocumentConnection(const TeskServerContext& server)
    : server_(server),
      auth_(initialAuth(server.authRequired != nullptr && server.authRequired->load())) {
  session_.registry = server.registry;
}

void DocumentConnection::login(const DocumentRequest& request, std::string& reply) {
  const std::string database = request.database.value_or(server_.defaultDatabase);
  if (!storage::checkDatabaseName(database)) {
    reply += documentErrorLine(Error::BadPathName);
    return;
  }
  // Holds one of three outcomes: an error when the users cannot be read, an empty optional when
  // the login is refused, a mask when it is granted. Missing credentials and a database that does
  // not exist leave it empty, so they are answered like a wrong password.
  Result<std::optional<CapabilityMask>> verdict = std::optional<CapabilityMask>();
  if (server_.registry == nullptr) {
    verdict = fail(Error::RegistryMissing);
  } else if (request.user && request.password) {
    auto exists = databaseExists(*server_.registry, database);
    if (!exists) {
      verdict = fail(exists.error());
    } else if (*exists) {
      auto store = server_.registry->getStore(server_.registry->folderFor(database));
      verdict = store ? (*store)->verifyUser(*request.user, *request.password)
                      : Result<std::optional<CapabilityMask>>(fail(store.error()));
    }
  }
  if (!verdict) {
    log::warn(kScope, "document service auth could not read the user table: error.",
              errorName(verdict.error()));
    reply += documentErrorLine(verdict.error());
    return;
  }
  if (!verdict->has_value()) {
    ++failedLogins_;
    log::warn(kScope, "document service auth failure");
    // Each failure doubles the wait before the answer, so guessing passwords on one
    // connection gets slow quickly.
    const unsigned shift = std::min(failedLogins_ - 1, 5u);
    // The shift stops at 5, so the waits are 100, 200, 400, 800, 1600 and from then on 3200 ms.
    // The sleep blocks this thread, and replies gathered before it wait too.
    std::this_thread::sleep_for(std::min(kFirstLoginDelay * (1u << shift), kLongestLoginDelay));
    reply += documentErrorLine(Error::Unauthorized);
    return;
  }
  failedLogins_ = 0;
  auth_ = ConnectionAuth{**verdict, AuthState::kAuthenticated};
  // The session is not switched here. After a login against another database, permits refuses
  // ordinary requests unless the session's current database is that one, which `use` can bring
  // about.
  authDatabase_ = database == server_.defaultDatabase ? std::string() : database;
  log::info(kScope, "document service auth success: user=", exec::logSafeText(*request.user));
  reply += R"({"status":"ok","message":"Authenticated"})";
  reply += '\n';
}

// Checks both that the login's database covers the request and that the mask holds the needed
// capability. `use` of a valid name is judged by the database it names, other requests by the
// session's current one.
bool DocumentConnection::permits(const DocumentRequest& request) {
  CapabilityMask needed = capabilityFor(request);
  if (request.op == DocumentOp::kUse && request.database && server_.registry != nullptr &&
      storage::checkDatabaseName(*request.database)) {
    auto exists = databaseExists(*server_.registry, *request.database);
    // Creating a database is a write, and one only a server-wide account may do.
    if (!exists || !*exists) {
      // A failed lookup is treated like a missing database, so the stricter demand applies.
      needed = storage::kCapabilityWrite;
      if (!authDatabase_.empty()) return false;
    }
    if (!authDatabase_.empty() && *request.database != authDatabase_) return false;
  } else if (!authDatabase_.empty() && request.op != DocumentOp::kServerInfo &&
             session_.name != authDatabase_) {
    return false;
  }
  return hasCapability(auth_.mask, needed);
}

DocumentConnection::Action DocumentConnection::handleLine(std::string_view line,
                                                          std::string& reply) {
  if (looksLikeHttp(line)) {
    log::warn(kScope, "refused an HTTP request on a JSON-line connection; closing it");
    return Action::kClose;
  }
  try {
    auto request = parseDocumentRequest(line);
    if (request && request->op == DocumentOp::kAuth) {
      login(*request, reply);
      return Action::kKeep;
    }
    // The gate comes before a parse error is reported, so an unauthenticated peer gets the same
    // answer for a malformed line as for a well-formed request.
    if (!passesGate(auth_)) {
      log::warn(kScope, "Unauthorized request attempt on JSON-line stream");
      reply += documentErrorLine(Error::Unauthorized);
      return Action::kKeep;
    }
    if (!request) {
      reply += documentErrorLine(request.error());
      return Action::kKeep;
    }
    if (!session_.service && session_.registry != nullptr) {
      (void)storage::switchDatabase(session_, server_.defaultDatabase);
    }
    if (!permits(*request)) {
      log::warn(kScope, "Unauthorized request attempt on JSON-line stream");
      reply += documentErrorLine(Error::Unauthorized);
      return Action::kKeep;
    }
    auto ran = runDocumentRequest(session_, *request, reply);
    if (!ran) reply += documentErrorLine(ran.error());
  } catch (const std::bad_alloc&) {
    reply += documentErrorLine(Error::OutOfMemory);
  }
  return Action::kKeep;
}

void serveDocumentConnection(ByteStream& stream, std::string_view firstBytes,
                             const ConnectionInfo& info) {
  DocumentConnection connection(info.server);
  std::string pending(firstBytes);
  std::string replies;
  std::vector<char> buffer(kReadSize);
  // Bytes of `pending` already known to hold no newline.
  std::size_t scanned = 0;
  auto send = [&]() {
    if (replies.empty()) return true;
    const bool sent = stream.write(replies).has_value() && stream.flush().has_value();
    replies.clear();
    return sent;
  };
  for (;;) {
    std::size_t start = 0;
    for (;;) {
      // Bytes already scanned are skipped, so a long line arriving in many reads is not searched
      // from its beginning each time. Once a line has been cut, `start` is the larger of the two.
      const std::size_t newline = pending.find('\n', std::max(start, scanned));
      if (newline == std::string::npos) break;
      // The view points into `pending`, which must stay unchanged while the line is handled; the
      // erase therefore waits until after the loop.
      const std::string_view line(pending.data() + start, newline - start);
      start = newline + 1;
      if (line.empty()) continue;
      const auto action = connection.handleLine(line, replies);
      if (action == DocumentConnection::Action::kClose) {
        send();
        return;
      }
      if (replies.size() >= kReplyFlushSize && !send()) return;
    }
    pending.erase(0, start);
    scanned = pending.size();
    if (!send()) return;
    // Only an unfinished line is left here, and the answers to the lines before it have already
    // been sent.
    if (pending.size() > kMaxJsonLine) return;
    auto received = stream.read(buffer);
    if (!received || *received == 0) return;
    pending.append(buffer.data(), *received);
  }
}

}  // namespace korvane::server
