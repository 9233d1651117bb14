#pragma once
// What the HTTP transport reads from a request head besides its length: the request
// line, and the checks that keep other pages, other hosts and other callers out.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::mcp::http {

// The method (the text before the first space) and the target (after it, up to the
// next space or the line's end, cut at its first "?"); a line without a space has
// the target "/".
struct RequestLine {
  std::string_view method;
  std::string_view target;
};
RequestLine parseRequestLine(std::string_view head);

// True when a Host value names this server's loopback listener: "127.0.0.1:<port>"
// or "localhost:<port>", ASCII case ignored.
bool namesLoopbackListener(std::optional<std::string_view> host, std::uint16_t port);

// True for the origin of a page served from this machine: "http://" or "https://",
// then "localhost", an IPv4 address of 127.0.0.0/8 or "[::1]", then an optional
// ":<port>", and nothing else (ASCII case ignored in scheme and name). "null" and
// every other origin are foreign.
bool isLoopbackOrigin(std::string_view origin);

// Whether an Authorization value presents `token`: the word "Bearer" in any case, one
// space, then the token. The bytes are compared in time that does not depend on
// where they differ; an empty configured token matches nothing.
bool presentsBearerToken(std::optional<std::string_view> authorization, std::string_view token);

}  // namespace korvane::mcp::http
