#include "server/tesk/tesk_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>

#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/query/script_execution.h"
#include "engine/storage/database_name.h"
#include "engine/storage/registry.h"
#include "server/admin/admin_frame.h"
#include "server/net/auth_gate.h"
#include "server/net/login_check.h"
#include "server/server_start.h"
#include "server/tesk/tesk_frames.h"
#include "wire/result_chunk_writer.h"
#include "wire/tesk_frame.h"

namespace korvane::server::tesk {

namespace {

using wire::ResultChunkWriter;
using wire::TeskMessageType;

// Result frames are sent once this many bytes or frames have gathered.
constexpr std::uint64_t kResultBatchBytes = 64 * 1024;
constexpr std::uint64_t kResultBatchFrames = 500;

// One frame cut into its parts; the views point into the frame.
struct Request {
  wire::TeskFrameHeader header;
  std::string_view name;
  std::string_view payload;
  // The frame's name, or the server's default database when the frame names none.
  std::string_view database;
};

constexpr std::string_view kWebSocketScope = "ws_gremlin";

void refuse(const TeskSession& session, wire::ResultChunkWriter& writer) {
  if (session.overWebSocket) {
    log::warn(kWebSocketScope, "Unauthorized TESK WS request attempt");
  } else {
    log::warn(log_scope::kDispatch, "Unauthorized request attempt on TESK stream");
  }
  (void)sendErrorFrame(writer, Error::Unauthorized);
  sendEndFrame(writer);
}

void clearPage(TeskSession& session) {
  session.bookmark = exec::PagingBookmark{};
  session.pagedScript.clear();
  session.pagedDatabase.clear();
}

// Keeps the bookmark only when this query repeats the one that left it, so sending
// the same script again continues after the page it stopped at.
void preparePage(TeskSession& session, const Request& request) {
  if (!session.paging || session.pagedScript != request.payload ||
      session.pagedDatabase != request.database) {
    clearPage(session);
  }
  session.bookmark.paused = false;
}

DispatchAction handleQuery(TeskSession& session, const TeskServerContext& context,
                           const Request& request, wire::ResultChunkWriter& writer) {
  if (!net::passesGate(session.auth)) {
    refuse(session, writer);
    return DispatchAction::kKeep;
  }
  if (request.payload.size() > kMaxScriptBytes) {
    log::info(log_scope::kDispatch, "Payload too large: ", request.payload.size(),
              ", dropping connection");
    (void)sendErrorFrame(writer, Error::PayloadTooLarge);
    return DispatchAction::kClose;
  }
  const std::string_view script = request.payload;
  const net::ConnectionAuth onDatabase = net::authOn(session.auth, request.database);
  if (!net::passesGate(onDatabase) || !net::authorizeGremlinText(onDatabase, script)) {
    refuse(session, writer);
    return DispatchAction::kKeep;
  }
  // Parsed and compiled once: the traversal authorised below is the one that runs.
  auto prepared = query::prepareGremlinScript(script);
  if (prepared && !net::authorizeCompiledTraversal(onDatabase.mask, *prepared->traversal)) {
    refuse(session, writer);
    return DispatchAction::kKeep;
  }
  if (session.overWebSocket) {
    log::info(kWebSocketScope, "TESK WebSocket Gremlin query: db=", request.database,
              ", len=", script.size());
  } else if (log::enabled(log::Level::kInfo)) {
    // The clipped copy is made only for a line that is written.
    log::info(log_scope::kDispatch, "TESK request [db=", request.database,
              "]: ", log::clip(script));
  }

  preparePage(session, request);
  // Every way out below ends with a flushed end, error or page-pause frame.
  writer.closingFrameFollows = true;
  wire::TeskResultSink results(writer);
  query::ScriptRequest run;
  run.database = request.database;
  run.script = script;
  run.sink = &results;
  run.bookmark = session.paging ? &session.bookmark : nullptr;
  run.pagingFlag = session.paging ? 1 : 0;
  run.shutdownFlag = context.engineShutdown;
  run.environment = context.tuning;
  run.readOnlySession = !net::hasCapability(onDatabase.mask, storage::kCapabilityWrite);
  run.restrictedOrigin = !session.mcpWriteOrigin;
  // Where open databases are capped, one a connection keeps would never count as idle
  // and could not be closed to make room: there each query asks the registry.
  if (context.registry != nullptr && context.registry->maxOpenDatabases == 0) {
    run.session = &session.database;
  }

  Result<void> executed = fail(Error::RegistryMissing);
  if (!prepared) {
    executed = fail(prepared.error());
  } else if (context.registry) {
    executed = net::mayOpenDatabase(*context.registry, onDatabase, request.database);
    if (executed) executed = query::executePreparedScript(*context.registry, run, *prepared);
  }
  if (!executed) {
    log::info(log_scope::kDispatch, "Gremlin execution error: error.", errorName(executed.error()));
    (void)sendErrorFrame(writer, executed.error());
    // Results of a failed run may not all have been sent: a bookmark past them
    // would skip them on resume, so the response ends without one.
    clearPage(session);
    sendEndFrame(writer);
    return DispatchAction::kKeep;
  }
  if (session.paging && session.bookmark.paused && session.bookmark.length > 0) {
    const std::size_t length =
        std::min<std::size_t>(session.bookmark.length, exec::PagingBookmark::kCapacity);
    session.pagedScript.assign(script);
    session.pagedDatabase.assign(request.database);
    log::info(log_scope::kDispatch, "TESK page pause — bookmark (", length, " bytes) available");
    sendPagePause(writer, std::string_view(session.bookmark.text, length));
    return DispatchAction::kKeep;
  }
  clearPage(session);
  sendEndFrame(writer);
  return DispatchAction::kKeep;
}

DispatchAction handleAuth(TeskSession& session, const TeskServerContext& context,
                          const Request& request, wire::ResultChunkWriter& writer) {
  auto credentials = net::parseSaslPlain(request.payload);
  if (credentials && !session.overWebSocket) {
    log::info(log_scope::kDispatch, "Authenticating user '", credentials->user,
              "' against database '", request.database, "'");
  }
  const net::LoginDoor door = session.overWebSocket
                                  ? net::LoginDoor{kWebSocketScope, "TESK WS auth"}
                                  : net::LoginDoor{log_scope::kDispatch, "TESK auth"};
  const net::LoginOutcome outcome =
      net::checkLogin(context, net::LoginCounter{session.peer, session.logins}, door,
                      request.database, credentials ? &*credentials : nullptr);
  switch (outcome.verdict) {
    case net::LoginOutcome::Verdict::kGranted:
      // The login holds on the database that checked it (everywhere for accounts of
      // the default database).
      session.auth = outcome.auth;
      if (session.overWebSocket) {
        log::info(kWebSocketScope, "TESK WS auth success: user=", credentials->user, " on DB '",
                  request.database, "'");
      } else {
        log::info(log_scope::kDispatch, "TESK SASL PLAIN auth success: user=", credentials->user);
      }
      (void)sendEmptyResult(writer);
      sendEndFrame(writer);
      return DispatchAction::kKeep;
    case net::LoginOutcome::Verdict::kFailed:
      if (outcome.error == Error::ShuttingDown) return DispatchAction::kClose;
      // The answer has the shape of a refused auth, so clients that wait for either
      // an end or an error frame are not left waiting.
      (void)sendErrorFrame(writer, outcome.error);
      return DispatchAction::kKeep;
    case net::LoginOutcome::Verdict::kRefused:
    case net::LoginOutcome::Verdict::kRefusedClose: break;
  }
  if (session.overWebSocket) {
    log::warn(kWebSocketScope, "TESK WS auth failure on DB '", request.database, "'");
  } else {
    log::warn(log_scope::kDispatch, "TESK auth failure");
  }
  (void)sendErrorFrame(writer, Error::Unauthorized);
  return outcome.verdict == net::LoginOutcome::Verdict::kRefusedClose ? DispatchAction::kClose
                                                                      : DispatchAction::kKeep;
}

DispatchAction handleMcpHello(TeskSession& session, const TeskServerContext& context,
                              wire::ResultChunkWriter& writer) {
  session.paging = false;
  clearPage(session);
  const bool grant =
      context.inProcess || (net::passesGate(session.auth) &&
                            net::hasCapability(session.auth.mask, storage::kCapabilityWrite));
  if (grant) {
    session.mcpWriteOrigin = true;
    log::info(log_scope::kDispatch, "MCP hello received — connection granted MCP write origin");
  } else {
    log::info(log_scope::kDispatch,
              "MCP hello received — paging off; MCP write origin needs an authenticated "
              "connection with WRITE");
  }
  (void)sendEmptyResult(writer);
  sendEndFrame(writer);
  return DispatchAction::kKeep;
}

std::string hexByte(std::uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

// Logins may be turned on only once an account exists to log in with: otherwise
// every new connection would be locked out until a restart. The accounts are those of
// the server's own database; when they cannot be read, logins stay as they are.
std::optional<Error> mayRequireLogins(const TeskServerContext& context) {
  if (context.registry == nullptr) return std::nullopt;
  if (context.authRequired != nullptr && context.authRequired->load()) return std::nullopt;
  auto hasUsers = databaseHasUsers(*context.registry, context.defaultDatabase);
  if (!hasUsers) {
    log::warn(log_scope::kDispatch, "FLUSH PRIVILEGES refused: the users of '",
              context.defaultDatabase, "' cannot be read (", errorName(hasUsers.error()), ")");
    return hasUsers.error();
  }
  if (!*hasUsers) {
    log::warn(log_scope::kDispatch, "FLUSH PRIVILEGES refused: '", context.defaultDatabase,
              "' has no user account to log in with; add one first");
    return Error::NoUserAccounts;
  }
  return std::nullopt;
}

DispatchAction handleFrame(TeskSession& session, const TeskServerContext& context,
                           const Request& request, wire::ResultChunkWriter& writer) {
  switch (request.header.messageType) {
    case static_cast<std::uint8_t>(wire::TeskMessageType::kQuery):
      return handleQuery(session, context, request, writer);
    case static_cast<std::uint8_t>(wire::TeskMessageType::kShutdown):
      if (!net::mayControlServer(session.auth)) {
        refuse(session, writer);
        return DispatchAction::kKeep;
      }
      log::info(log_scope::kDispatch, "Remote shutdown requested via TESK");
      return DispatchAction::kShutdown;
    case static_cast<std::uint8_t>(wire::TeskMessageType::kAdmin):
      if (!net::mayControlServer(session.auth)) {
        refuse(session, writer);
        return DispatchAction::kKeep;
      }
      // The command text may hold a password: it is never logged.
      if (session.overWebSocket) {
        log::info(kWebSocketScope, "TESK WebSocket Admin command: len=", request.payload.size(),
                  " on DB '", request.database, "'");
      } else {
        log::info(log_scope::kDispatch, "Admin command requested via TESK");
      }
      admin::answerAdminFrame(context.registry, request.payload, writer);
      return DispatchAction::kKeep;
    case static_cast<std::uint8_t>(wire::TeskMessageType::kAuth):
      return handleAuth(session, context, request, writer);
    case static_cast<std::uint8_t>(wire::TeskMessageType::kFlushPrivileges):
      if (!net::mayControlServer(session.auth)) {
        refuse(session, writer);
        return DispatchAction::kKeep;
      }
      if (auto refused = mayRequireLogins(context)) {
        (void)sendErrorFrame(writer, *refused);
        sendEndFrame(writer);
        return DispatchAction::kKeep;
      }
      if (context.authRequired) context.authRequired->exchange(true);
      log::info(log_scope::kDispatch, "FLUSH PRIVILEGES: auth enabled for all new connections");
      sendEndFrame(writer);
      return DispatchAction::kKeep;
    case static_cast<std::uint8_t>(wire::TeskMessageType::kMcpHello):
      return handleMcpHello(session, context, writer);
    default:
      log::info(log_scope::kDispatch, "Unexpected inbound TESK message type: 0x",
                hexByte(request.header.messageType));
      (void)sendErrorFrame(writer, Error::UnknownMessageType);
      return DispatchAction::kClose;
  }
}

}  // namespace

Result<void> ReplyBuffer::writeAll(std::string_view data) {
  try {
    bytes.append(data);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return {};
}

Result<void> ReplyBuffer::writeByte(std::uint8_t byte) {
  try {
    bytes.push_back(static_cast<char>(byte));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return {};
}

Result<void> ReplyBuffer::flush() {
  if (stream_ == nullptr || bytes.empty()) return {};
  // A large frame goes out in pieces, so no single write holds the transport long.
  constexpr std::size_t kSendPiece = 1024 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += kSendPiece) {
    KORVANE_TRY_VOID(stream_->write(std::string_view(bytes).substr(at, kSendPiece)));
  }
  bytes.clear();
  return stream_->flush();
}

DispatchAction dispatchMessage(TeskSession& session, const TeskServerContext& context,
                               std::string_view frame, wire::ByteSink& replies) {
  auto header = wire::decodeTeskHeader(frame);
  if (!header) return DispatchAction::kClose;
  const std::size_t nameEnd = wire::kTeskHeaderSize + header->nameLength;
  if (frame.size() != nameEnd + header->payloadLength) return DispatchAction::kClose;

  wire::ResultChunkWriter writer(replies, header->requestId);
  // Results go out in batches while the traversal runs.
  writer.flushBytes = kResultBatchBytes;
  writer.flushFrames = kResultBatchFrames;
  Request request;
  request.header = *header;
  request.name = frame.substr(wire::kTeskHeaderSize, header->nameLength);
  request.payload = frame.substr(nameEnd);
  request.database =
      request.name.empty() ? std::string_view(context.defaultDatabase) : request.name;
  if (!request.name.empty() && !storage::checkDatabaseName(request.name)) {
    (void)sendErrorFrame(writer, Error::BadPathName);
    sendEndFrame(writer);
    return DispatchAction::kKeep;
  }
  try {
    return handleFrame(session, context, request, writer);
  } catch (const std::bad_alloc&) {
    // Whatever was answered so far stays; the request ends with the failure.
    (void)sendErrorFrame(writer, Error::OutOfMemory);
    sendEndFrame(writer);
    return DispatchAction::kKeep;
  }
}

void requestServerStop(const TeskServerContext& context) {
  log::info("winserve", "remote shutdown requested");
  if (context.running) context.running->store(false);
  if (context.onShutdown) context.onShutdown();
}

}  // namespace korvane::server::tesk
