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
// pass kMaxReplyRows answers the failure row of QueryResultTooLarge, as a local run
// over its result budget does.
//
// A lost connection is opened again once: when a call fails with EndOfStream,
// ReadFailed, WriteFailed or ConnectionClosed before any reply frame of it was read,
// the backend reconnects (sending `mcp_hello` again) and runs the call once more. A
// failure after a reply began is returned as it is.
//
// One connection, one request at a time: calls from several threads are
// serialised by a lock held over each request and all its replies.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "access/backend.h"
#include "engine/values/gremlin_value.h"
#include "wire/tesk_client.h"

namespace korvane::access {

// How long a reply may keep the backend waiting for its next byte.
inline constexpr std::chrono::milliseconds kRemoteReadTimeout{300000};

class RemoteBackend final : public Backend {
 public:
  // The start-up of `--remote`: `address` must begin "tcp://" (else
  // UnsupportedPlatform, after a log line); warns that the connection is plaintext,
  // connects (connectTcpAddress: its errors end the start) and sends `mcp_hello`,
  // whose failure is only logged.
  static Result<std::unique_ptr<RemoteBackend>> open(std::string_view address);

  // A backend over a connected stream. `address` ("tcp://host:port") is where a
  // lost connection is opened again; empty: never.
  RemoteBackend(std::unique_ptr<wire::TeskStream> stream, std::string address);

  Result<std::string> query(std::string_view database, std::string_view gremlin) override;
  Result<void> execute(std::string_view database, std::string_view gremlin) override;

  const std::string& address() const { return address_; }

 private:
  // One attempt of each operation.
  Result<std::string> remoteQuery(std::string_view database, std::string_view gremlin);
  Result<void> remoteExecute(std::string_view database, std::string_view gremlin);
  // Runs `attempt` under the reconnect rule.
  template <class Attempt>
  auto withReconnect(Attempt attempt) -> decltype(attempt());
  Result<void> reconnectRemote();
  // Reads the property maps of the result's vertices from the server (a server hands
  // vertices on without them) and fills them in, as the local backend does.
  Result<void> attachRemoteVertexProperties(std::string_view database,
                                            std::vector<values::GremlinValue>& values);

  std::mutex mutex_;
  std::unique_ptr<wire::TeskStream> stream_;
  std::string address_;
  // Set once a reply frame of the running attempt has been read.
  bool replyBegun_ = false;
};

// One BinaryValue from a reply's payload (wire/binary_value_decode.h). Errors:
// InvalidType, MalformedBinary, EndOfStream, NestingTooDeep, OutOfMemory.
Result<values::GremlinValue> decodeRemoteValue(std::string_view payload);

}  // namespace korvane::access
