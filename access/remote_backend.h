#pragma once
// RemoteBackend: the Backend of `korvanedb-mcp --remote tcp://host:port`. Every text
// goes to a running server as a TESK `query` frame, and `query` answers exactly the
// JSON text the local backend writes for the same values (query_result.h), so a
// tool cannot tell the two apart.
//
//   query    the result frames' values as one JSON array; a server's `error` frame
//            answers the failure row of its text (["ERROR:<text>"], escaped so the
//            JSON stays valid; "RemoteError" when the frame carries no text)
//   execute  runs the text for its effect; a server's refusal is not reported, as
//            a failed script is not by the local backend
//
// Vertices of a result get their property maps from the server in one more request
// (remote_vertex_properties.h), so they read as a local run writes them.
//
// A page the server pauses after (a server that did not take `mcp_hello`) is
// continued (query_reply.h): a tool never sees a partial list as complete, and a
// script's writes are not cut short after the first page. A result whose JSON would
// or whose frames would pass RemoteLimits::maxReplyBytes answers the failure row of
// QueryResultTooLarge, as a local run over its result budget does; one frame
// announcing more than that fails the call with MessageTooLarge before anything is
// allocated for it.
//
// Every call, with all its replies (and a greeting with its two frames), keeps to
// RemoteLimits::replyDeadline from the moment it is made, or to the caller's call
// deadline (call_deadline.h) when that comes first: the wait for the connection while
// another call holds it counts, and a server that stays silent, trickles, stops
// reading or announces more than it sends fails the call with Timeout. A call whose
// reply broke off so (Timeout, MessageTooLarge, a malformed frame) drops the
// connection, which is out of step; the next call opens it again.
//
// A lost connection is opened again once: when a call fails with EndOfStream,
// ReadFailed, WriteFailed or ConnectionClosed before any reply frame of it was read,
// the backend reconnects (sending `mcp_hello` again) and runs the call once more. A
// failure after a reply began is returned as it is.
//
// One connection, one request at a time: calls from several threads are
// serialised by a lock held over each request and all its replies, waited for no
// longer than the call's deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/backend.h"
#include "client/deadline_stream.h"
#include "engine/values/gremlin_value.h"
#include "wire/tesk_client.h"

namespace korvane::access {

// The most one reply may bring: an MCP tool answer is read by a model, and this is
// far past what one can use.
inline constexpr std::size_t kMaxRemoteReply = 16u * 1024 * 1024;

struct RemoteLimits {
  // How long one call may take, from the moment it is made to the last byte of its
  // reply.
  std::chrono::milliseconds replyDeadline{60000};
  // How long the greeting may wait for its two frames (at most replyDeadline): the
  // start waits for it, and a server answers it at once.
  std::chrono::milliseconds helloDeadline{10000};
  // The payload bytes one reply may bring, and the largest one frame may announce.
  std::size_t maxReplyBytes = kMaxRemoteReply;
};

class RemoteBackend final : public Backend {
 public:
  // The start-up of `--remote`: `address` must begin "tcp://" (else
  // UnsupportedPlatform, after a log line); warns that the connection is plaintext,
  // connects (connectTcpAddress: its errors end the start) and sends `mcp_hello`,
  // whose failure is only logged (a greeting whose reply broke off leaves the backend
  // without a connection: the first call opens one and answers that error when the
  // greeting fails the same way again).
  // With an `accessToken` (the token file of `korvanedb-mcp --serve-port`), every
  // connection logs in with it before the greeting; a refused login ends the start
  // with the server's error (Unauthorized).
  static Result<std::unique_ptr<RemoteBackend>> open(std::string_view address,
                                                     RemoteLimits limits = {},
                                                     std::string accessToken = {});

  // A backend over a connected stream. `address` ("tcp://host:port") is where a
  // lost connection is opened again; empty: never.
  RemoteBackend(std::unique_ptr<client::DeadlineSocketStream> stream, std::string address,
                RemoteLimits limits = {});
  ~RemoteBackend() override;

  Result<std::string> query(std::string_view database, std::string_view gremlin) override;
  Result<void> execute(std::string_view database, std::string_view gremlin) override;

  const std::string& address() const { return address_; }

 private:
  using Clock = client::DeadlineSocketStream::Clock;

  // The moment a call made now must be answered by.
  Clock::time_point callDeadline() const;
  // One attempt of each operation.
  Result<std::string> remoteQuery(std::string_view database, std::string_view gremlin);
  Result<void> remoteExecute(std::string_view database, std::string_view gremlin);
  // Runs `attempt` under the reconnect rule, by `deadline`.
  template <class Attempt>
  auto withReconnect(Clock::time_point deadline, Attempt attempt) -> decltype(attempt());
  Result<void> reconnectRemote(Clock::time_point deadline);
  // Sends `mcp_hello` within the greeting's deadline (and by `by`). A refusal is
  // logged and kept; a reply that broke off drops the connection and is returned.
  Result<void> greet(std::string_view when, std::optional<Clock::time_point> by = std::nullopt);
  // Logs in with the access token, when there is one, within the greeting's deadline.
  Result<void> logIn(std::optional<Clock::time_point> by = std::nullopt);
  // Sets the stream's deadline `within` from now, or to `by` when that comes first.
  void startDeadline(std::chrono::milliseconds within,
                     std::optional<Clock::time_point> by = std::nullopt);
  std::uint32_t maxFramePayload() const;
  // Reads the property maps of the result's vertices from the server (a server hands
  // vertices on without them) and fills them in, as the local backend does.
  Result<void> attachRemoteVertexProperties(std::string_view database,
                                            std::vector<values::GremlinValue>& values);

  std::timed_mutex mutex_;
  std::unique_ptr<client::DeadlineSocketStream> stream_;
  std::string address_;
  RemoteLimits limits_;
  // Wiped when the backend goes.
  std::string accessToken_;
  // Set once a reply frame of the running attempt has been read.
  bool replyBegun_ = false;
};

}  // namespace korvane::access
