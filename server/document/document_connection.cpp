/*
 * Turns a byte stream into newline-cut requests, runs them one by one against the connection's
 * current database and sends the replies back in batches. serveDocumentConnection owns the
 * buffers, the time limits and the input accounting, and hands complete lines to
 * DocumentConnection::handleLine. There a line passes a fixed order of steps: the HTTP check,
 * parsing, login, the gate, picking a default database, the capability check and then execution.
 * The login outcome lives in auth_ and the current database in session_, so a request's rights
 * depend on the lines before it.
 */
#include "server/document/document_connection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <vector>

#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/database_name.h"
#include "server/document/cql_execute.h"
#include "server/net/input_budget.h"
#include "server/net/login_check.h"
#include "server/net/message_deadline.h"

namespace korvane::server::document {

namespace {
// Also the capacity above which serveDocumentConnection gives back the memory of an emptied input
// buffer.
constexpr std::size_t kReadSize = 64 * 1024;
// Replies gathered from one read leave once they pass this size.
constexpr std::size_t kReplyFlushSize = 1024 * 1024;

// The characters of an HTTP header name. Quotes, braces and blanks are not among them, so
// looksLikeHttp finds no name at the start of a JSON object.
bool isTokenChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The zero mask means that no capability is needed, though permits may still ask for the gate. A
// query is judged by its statement, and one without text counts as a read.
storage::CapabilityMask capabilityFor(const DocumentRequest& request) {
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
  // Reached only by an op value outside the enum, which then asks for the highest of these rights
  // instead of passing unchecked.
  return storage::kCapabilityAdmin;
}

}  // namespace

bool looksLikeHttp(std::string_view line) {
  // Lines are cut at the newline alone, so an HTTP line still carries its carriage return here.
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t method = 0;
  while (method < line.size() && line[method] >= 'A' && line[method] <= 'Z') ++method;
  // For "POST / HTTP/1.1" the scan stops at 4 on the blank, and the target begins with '/'. A JSON
  // object stops at 0 on its brace and fails both tests.
  if (method > 0 && method < line.size() && line[method] == ' ') {
    const std::string_view target = line.substr(method + 1);
    if (target.starts_with('/') || target.starts_with('*') || target.starts_with("http://") ||
        target.starts_with("https://") || line.find(" HTTP/") != std::string_view::npos) {
      return true;
    }
  }
  std::size_t name = 0;
  while (name < line.size() && isTokenChar(line[name])) ++name;
  // A header such as "Host: x" has its colon right after the name. A blank before the colon ends
  // the name and the line does not match.
  return name > 0 && name < line.size() && line[name] == ':';
}

// The server's authentication switch is read once, here; a null pointer counts as not required.
// The session starts with a registry but no database, which handleLine fills in later.
DocumentConnection::DocumentConnection(const tesk::TeskServerContext& server, std::string_view peer)
    : server_(server),
      auth_(net::initialAuth(server.authRequired != nullptr && server.authRequired->load())),
      peer_(peer) {
  session_.registry = server.registry;
}

void DocumentConnection::login(const DocumentRequest& request, std::string& reply) {
  const std::string database = request.database.value_or(server_.defaultDatabase);
  // A bad database name is answered before the credentials are looked at, so it does not reach
  // checkLogin.
  if (!storage::checkDatabaseName(database)) {
    reply += documentErrorLine(Error::BadPathName);
    return;
  }
  std::optional<net::SaslPlainCredentials> credentials;
  // With either the user or the password missing, checkLogin gets a null pointer and decides the
  // outcome itself.
  if (request.user && request.password) {
    credentials = net::SaslPlainCredentials{*request.user, *request.password};
  }
  const net::LoginOutcome outcome =
      net::checkLogin(server_, net::LoginCounter{peer_, logins_},
                      net::LoginDoor{log_scope::kService, "document service auth"}, database,
                      credentials ? &*credentials : nullptr);
  switch (outcome.verdict) {
    case net::LoginOutcome::Verdict::kGranted:
      auth_ = outcome.auth;
      log::info(log_scope::kService, "document service auth success: user=", *request.user);
      reply += R"({"status":"ok","message":"Authenticated"})";
      reply += '\n';
      return;
    case net::LoginOutcome::Verdict::kFailed:
      // The flag only asks for the close; handleLine turns it into kClose after the reply has been
      // appended.
      if (outcome.error == Error::ShuttingDown) closeAfterReply_ = true;
      reply += documentErrorLine(outcome.error);
      return;
    case net::LoginOutcome::Verdict::kRefused:
    case net::LoginOutcome::Verdict::kRefusedClose: break;
  }
  // Both refusals get the same answer, and they differ only in whether the connection stays open.
  log::warn(log_scope::kService, "document service auth failure");
  reply += documentErrorLine(Error::Unauthorized);
  if (outcome.verdict == net::LoginOutcome::Verdict::kRefusedClose) closeAfterReply_ = true;
}

bool DocumentConnection::permits(const DocumentRequest& request) {
  storage::CapabilityMask needed = capabilityFor(request);
  // Needs no gate and no database, since the mask asked for is zero.
  if (request.op == DocumentOp::kServerInfo) return net::hasCapability(auth_.mask, needed);
  // `use` is judged by the rights on the database it names, not on the current one. An invalid
  // name skips this branch and is judged against the current database below.
  if (request.op == DocumentOp::kUse && request.database && server_.registry != nullptr &&
      storage::checkDatabaseName(*request.database)) {
    auto exists = net::databaseExists(*server_.registry, *request.database);
    // Naming a database that does not exist creates it: a write there.
    if (!exists || !*exists) needed = storage::kCapabilityWrite;
    const net::ConnectionAuth on = net::authOn(auth_, *request.database);
    return net::passesGate(on) && net::hasCapability(on.mask, needed);
  }
  const net::ConnectionAuth on = net::authOn(auth_, session_.name);
  return net::passesGate(on) && net::hasCapability(on.mask, needed);
}

DocumentConnection::Action DocumentConnection::handleLine(std::string_view line,
                                                          std::string& reply) {
  // Comes before parsing and login, so an HTTP line cannot trigger either of them.
  if (looksLikeHttp(line)) {
    log::warn(log_scope::kService, "refused an HTTP request on a JSON-line connection; closing it");
    return Action::kClose;
  }
  try {
    // The parse result is held back until the gate has been passed: an unauthenticated peer with a
    // malformed line gets Unauthorized, not the parse error.
    auto request = parseDocumentRequest(line);
    if (request && request->op == DocumentOp::kAuth) {
      login(*request, reply);
      return closeAfterReply_ ? Action::kClose : Action::kKeep;
    }
    if (!net::passesGate(auth_)) {
      log::warn(log_scope::kService, "Unauthorized request attempt on JSON-line stream");
      reply += documentErrorLine(Error::Unauthorized);
      return Action::kKeep;
    }
    if (!request) {
      reply += documentErrorLine(request.error());
      return Action::kKeep;
    }
    // Must come before permits, which looks up the rights by session_.name.
    if (!session_.service && session_.registry != nullptr) {
      (void)storage::switchDatabase(session_, server_.defaultDatabase);
    }
    if (!permits(*request)) {
      log::warn(log_scope::kService, "Unauthorized request attempt on JSON-line stream");
      reply += documentErrorLine(Error::Unauthorized);
      return Action::kKeep;
    }
    auto ran = runDocumentRequest(session_, *request, reply);
    if (!ran) reply += documentErrorLine(ran.error());
  } catch (const std::bad_alloc&) {
    // Running out of memory costs this request its result but not the peer its connection.
    reply += documentErrorLine(Error::OutOfMemory);
  }
  return Action::kKeep;
}

void serveDocumentConnection(net::ByteStream& stream, std::string_view firstBytes,
                             const net::ConnectionInfo& info) {
  DocumentConnection connection(info.server, info.peer);
  net::InputCharge charge(info.server.inputBudget);
  net::MessageDeadline deadline(info.frameTimeout, info.idleTimeout, info.firstMessageDeadline);
  std::string pending(firstBytes);
  std::string replies;
  std::vector<char> buffer(kReadSize);
  // Bytes of `pending` already known to hold no newline.
  std::size_t scanned = 0;
  // False means the peer can no longer be written to, and the caller then ends the connection. The
  // replies are cleared in either case.
  auto send = [&]() {
    if (replies.empty()) return true;
    const bool sent = stream.write(replies).has_value() && stream.flush().has_value();
    replies.clear();
    return sent;
  };
  for (;;) {
    std::size_t start = 0;
    for (;;) {
      // Resumes where the last search ended: with 10 bytes kept and 6 more read, it looks from
      // index 10, so a long line arriving in pieces is not rescanned from its start.
      const std::size_t newline = pending.find('\n', std::max(start, scanned));
      if (newline == std::string::npos) break;
      // A view into `pending`, which must not change until the line has been handled; this is why
      // the erase waits until after the loop.
      const std::string_view line(pending.data() + start, newline - start);
      start = newline + 1;
      if (line.empty()) continue;
      deadline.done();
      const auto action = connection.handleLine(line, replies);
      if (action == DocumentConnection::Action::kClose) {
        // Sends the reply to a refused login, and those to earlier lines of the same read, before
        // the stream is left.
        send();
        return;
      }
      if (replies.size() >= kReplyFlushSize && !send()) return;
    }
    pending.erase(0, start);
    // What remains is the start of an unfinished line, searched to its end without finding a
    // newline.
    scanned = pending.size();
    if (!send()) return;
    // The limit is chosen after the lines above ran, so a login among them already raises it for
    // the rest.
    if (pending.size() > (connection.loggedIn() ? kMaxJsonLine : net::kPreLoginMessageLimit)) {
      if (!connection.loggedIn()) net::logPreLoginRefusal("JSON-line");
      return;
    }
    if (pending.empty()) {
      deadline.done();
      // clear() would keep the capacity, so swapping with an empty string is what frees the memory
      // of a large line while the connection sits idle.
      if (pending.capacity() > kReadSize) std::string().swap(pending);
    } else {
      deadline.begun();
      if (deadline.expired()) return;
    }
    (void)charge.settle(pending.size());
    auto received = net::readWithinWait(stream, buffer,
                                        deadline.nextWait(!pending.empty(), connection.loggedIn()));
    // Zero bytes means the peer has closed; an unfinished line is dropped unanswered.
    if (!received || *received == 0) return;
    // Counted before it is taken in.
    if (!charge.hold(pending.size() + *received)) {
      net::logInputBudgetRefusal("JSON-line");
      return;
    }
    pending.append(buffer.data(), *received);
  }
}

}  // namespace korvane::server::document
