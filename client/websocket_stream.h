#pragma once
// The client side of a WebSocket (RFC 6455) whose binary messages carry the native
// protocol's byte stream: the upgrade handshake, and a stream that reads the
// payloads of successive data frames as one stream and writes each buffer as one
// masked binary frame.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "wire/tesk_client.h"

namespace korvane::client {

// The whole upgrade request must fit in this many bytes.
inline constexpr std::size_t kMaxUpgradeRequest = 512;
// The reply head, blank line included, must end within this many bytes.
inline constexpr std::size_t kMaxUpgradeReplyHead = 8193;

// Runs the upgrade over `inner` (already connected to `hostAndPort`) for `path` and
// returns the WebSocket stream, which owns `inner`. The Host line carries
// `hostAndPort` as written. No byte after the reply head is consumed. On failure
// `inner` is closed. Errors: NoSpaceLeft (request over 512 bytes, nothing sent),
// WebSocketHandshakeTooLarge, WebSocketHandshakeRejected (not "HTTP/1.1 101" or
// "HTTP/1.0 101"), WebSocketAcceptMismatch (first Sec-WebSocket-Accept line missing
// or wrong), Unexpected (no random bytes), and the errors of `inner`.
//
// Reading: pings are answered with a pong carrying the same payload, pongs are
// skipped, a close frame ends the stream (EndOfStream; no close frame is sent back).
// Data frames are streamed through, never buffered whole, so the length a server
// announces allocates nothing; a control frame over 125 bytes is MessageTooLarge.
Result<std::unique_ptr<wire::TeskStream>> openWebSocket(std::unique_ptr<wire::TeskStream> inner,
                                                        std::string_view hostAndPort,
                                                        std::string_view path);

// One complete client frame (FIN, `opcode`, masked with a fresh random key) as the
// bytes to send.
Result<std::string> encodeClientFrame(std::uint8_t opcode, std::string_view payload);

}  // namespace korvane::client
