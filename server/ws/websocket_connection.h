#pragma once
// A WebSocket connection (RFC 6455) after protocol sniffing: the opening handshake,
// then client frames, each whole message answered by handleWebSocketMessage.
//
// The handshake needs a GET request head of at most 64 KiB with a Sec-WebSocket-Key
// (none: the connection closes without a reply), complete within the first-message
// deadline. A request whose Origin header is present and names anything but this
// server itself (its scheme, the loopback host the request was sent to, and the
// port of the Host header) is refused with 403: a web page may not drive the server
// from a browser. Any other method gets 405.
//
// Frames follow RFC 6455 strictly: masked, reserved bits clear, known opcodes,
// control frames unfragmented with at most 125 bytes, no close payload of one byte;
// a violation is answered with a close frame (1002) and ends the connection. A
// message may not pass 64 MiB, nor kPreLoginMessageLimit before the connection has
// logged in (close 1009, end). Fragmented messages are joined; a ping is answered
// with a pong, a close with a close frame echoing its code, and the connection then
// ends; a connection the server ends after an answer (a `close` request, logins that
// failed too often) gets a close frame of its own (1000) after that answer. A close
// code that may not travel (RFC 6455 section 7.4: below 1000, 1004 to
// 1006, 1015 to 2999, from 5000) is answered 1002, a close reason that is not UTF-8
// 1007. A message must be complete within the frame timeout of its first byte; a
// logged-in connection may be silent between messages for the idle timeout, any
// other for the frame timeout (message_deadline.h). Buffered input counts against
// the server's input budget (input_budget.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/net/listener.h"
#include "server/tesk/tesk_connection.h"

namespace korvane::server::ws {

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
// `tls`: the server answers on TLS, so its own origin's scheme is https.
UpgradeDecision decideUpgrade(std::string_view head, bool tls = false);

// The listener's handler for connections whose first bytes are an HTTP request.
void serveWebSocketConnection(tesk::ByteStream& stream, std::string_view firstBytes,
                              const net::ConnectionInfo& info);

}  // namespace korvane::server::ws
