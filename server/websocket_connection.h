#pragma once
// A WebSocket connection (RFC 6455) after protocol sniffing: the opening handshake,
// then client frames, each whole message answered by handleWebSocketMessage.
//
// The handshake needs a GET request head of at most 64 KiB with a Sec-WebSocket-Key
// (none: the connection closes without a reply). A request whose Origin header is
// present and names another host than the loopback host the request was sent to is
// refused with 403: a web page may not drive the server from a browser. Any other
// method gets 405.
//
// Frames: client frames must be masked (else the connection ends), a message may not
// pass 64 MiB (else it ends), fragmented messages are joined; a ping is answered
// with a pong of its first 125 payload bytes, a close with a close frame, and the
// connection then ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/listener.h"
#include "server/tesk_connection.h"

namespace korvane::server {

inline constexpr std::size_t kMaxWebSocketHead = 64 * 1024;
inline constexpr std::uint64_t kMaxWebSocketMessage = 64u * 1024 * 1024;

// The Sec-WebSocket-Accept value for a key: Base64 of SHA-1(key + the RFC's GUID).
std::string webSocketAccept(std::string_view key);

// What the server answers a request head (everything before the blank line).
struct UpgradeDecision {
  enum class Kind : std::uint8_t { kAccept, kNoKey, kForbidden, kMethodNotAllowed };
  Kind kind = Kind::kNoKey;
  // The bytes to send: the 101 reply, or the refusal; empty for kNoKey.
  std::string reply;
};
UpgradeDecision decideUpgrade(std::string_view head);

// The listener's handler for connections whose first bytes are an HTTP request.
void serveWebSocketConnection(ByteStream& stream, std::string_view firstBytes,
                              const ConnectionInfo& info);

}  // namespace korvane::server
