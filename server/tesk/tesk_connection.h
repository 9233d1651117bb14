#pragma once
// One connection of the native TESK protocol: the byte stream it runs on, what all
// connections of a server share, the state one connection keeps between frames, and
// the loop that cuts whole frames out of the stream and answers each.
//
// Entry for the listener (after protocol sniffing):
//
//   TeskConnectionEnd serveTeskConnection(net::ByteStream& stream,
//                                         const TeskServerContext& context,
//                                         std::string_view firstBytes,
//                                         const TeskConnectionOptions& options);
//
// `firstBytes` are the bytes already read from the stream before (the first frame,
// or its start, and whatever arrived with it).
// The call returns when the peer closes, a read or send fails, a framing rule is
// broken (bad magic, version other than 3, payload length over 64 MiB, or over
// kPreLoginMessageLimit before the connection passes the gate: closed without a
// reply), the server's input budget cannot hold the frame (closed), a deadline
// passes (closed without a reply: message_deadline.h) or a reply ends the
// connection. It never closes the stream
// itself; the caller shuts the socket down afterwards. A "GREM" stream may be
// handed over too: it fails the magic check once 28 bytes have arrived.
// An accepted `shutdown` request has already cleared `context.running` (and called
// `context.onShutdown`) when the call returns kShutdown.
// Runs on the connection's own thread; `context` is only read, except for the two
// atomic flags.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/login_throttle.h"
#include "engine/exec/run_options.h"
#include "engine/query/tuning_environment.h"
#include "engine/storage/registry.h"
#include "server/net/auth_gate.h"
#include "server/net/byte_stream.h"
#include "server/net/input_budget.h"
#include "wire/tesk_frame.h"

namespace korvane::server::tesk {

// What every connection of one server shares. Owned by whoever runs the listener and
// alive for as long as any connection runs.
struct TeskServerContext {
  storage::Registry* registry = nullptr;
  // The database of a frame whose name field is empty.
  std::string defaultDatabase;
  // Set: connections starting from now on are unauthenticated. Set at start-up when
  // authentication is on, and by an accepted `flush_privileges`; never cleared.
  std::atomic<bool>* authRequired = nullptr;
  // Cleared by an accepted `shutdown` once its (empty) reply has been sent.
  std::atomic<bool>* running = nullptr;
  // Called right after `running` was cleared, so the listener can wake at once.
  std::function<void()> onShutdown;
  // Handed to the engine: a set flag stops running traversals.
  const std::atomic<bool>* engineShutdown = nullptr;
  // Where the engine reads its tuning variables; absent: the process environment.
  const query::EnvironmentSource* tuning = nullptr;
  // The in-process server of korvanedb-mcp: `mcp_hello` grants the MCP write origin
  // on every connection, not only on authenticated ones with WRITE.
  bool inProcess = false;
  // Spaces out failed logins (login_throttle.h). Null: no delays, no closing after
  // failures — only for tests and callers that serve no outside peer.
  LoginThrottle* loginThrottle = nullptr;
  // The access token of a server that has no accounts but must not be open to every
  // local user (korvanedb-mcp --serve-port): the `auth` of user net::kAccessTokenUser
  // with this as its password holds every right on every database. Null: none.
  std::shared_ptr<const std::string> accessToken;
  // What every connection's unanswered input counts against (input_budget.h).
  // Null: no budget.
  net::InputBudget* inputBudget = nullptr;
};

// The peer and deadlines of one connection.
struct TeskConnectionOptions {
  // Whom failed logins count against (see LoginThrottle); empty: this connection.
  std::string_view peer;
  // 0: no deadline.
  std::chrono::milliseconds frameTimeout{0};
  std::chrono::milliseconds idleTimeout{0};
  // When `firstBytes` hold only the start of the first frame: when its rest is due.
  std::optional<std::chrono::steady_clock::time_point> firstFrameDeadline;
};

// The state of one connection between its messages. Belongs to the connection's
// thread.
struct TeskSession {
  // Authenticated with every capability when the server does not require
  // authentication at this moment; unauthenticated with none otherwise.
  explicit TeskSession(const TeskServerContext& context);

  net::ConnectionAuth auth;
  // Queries may stop after a page (cleared by `mcp_hello`).
  bool paging = true;
  // Writes count as coming from the MCP server (granted by `mcp_hello`).
  bool mcpWriteOrigin = false;
  // The page a paused query stopped at, and the query it continues: sending the
  // same script to the same database again resumes after that page.
  exec::PagingBookmark bookmark;
  std::string pagedScript;
  std::string pagedDatabase;
  // The current database of the paths that keep one (document service, WebSocket).
  // TESK frames name theirs or use the default; unless open databases are capped, the
  // one the last query ran on stays open here for the next, so a query does not ask
  // the registry again.
  storage::SessionDatabase database;
  // Whom failed logins count against, and this connection's own failures.
  std::string peer;
  ConnectionLogins logins;
  // The frames arrive inside WebSocket messages: the dispatcher logs the WebSocket
  // path's lines (scope ws_gremlin) in place of the TESK stream's.
  bool overWebSocket = false;
};

// Cuts whole frames out of a byte stream delivered in pieces of any size. Holds at
// most one frame; the announced payload length is checked before anything is kept
// for it, and memory grows only with the bytes that actually arrive.
class TeskFrameAssembler {
 public:
  enum class Status : std::uint8_t { kNeedMore, kFrame, kViolation };

  // Consumes bytes from the front of `input` until a frame is complete (kFrame: read
  // it with frame() before the next call), `input` is used up (kNeedMore), or the
  // header breaks a framing rule (kViolation: the connection must end silently):
  // bad magic, a version other than 3, or a payload longer than `payloadLimit`.
  Status feed(std::string_view& input, std::uint32_t payloadLimit = wire::kMaxTeskPayload);
  // Bytes of the frame being assembled (0 when none is under way).
  std::size_t buffered() const { return partial() ? buffer_.size() : 0; }
  // The last complete frame: header, name and payload.
  std::string_view frame() const { return buffer_; }
  // Whether part of a frame is held, waiting for the rest.
  bool partial() const { return !complete_ && !buffer_.empty(); }

 private:
  std::string buffer_;
  std::size_t frameSize_ = 0;  // 0 until the header has been read and checked
  bool complete_ = false;
};

enum class TeskConnectionEnd : std::uint8_t {
  kPeerClosed,
  kReadFailed,
  kFramingViolation,
  kSendFailed,
  kClosedByServer,  // PayloadTooLarge, UnknownMessageType, too many failed logins
  kShutdown,
  kTimedOut,
};

TeskConnectionEnd serveTeskConnection(net::ByteStream& stream, const TeskServerContext& context,
                                      std::string_view firstBytes = {},
                                      const TeskConnectionOptions& options = {});

}  // namespace korvane::server::tesk
