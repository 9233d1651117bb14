#pragma once
// The responses of the HTTP transport, byte for byte. Every one closes its
// connection, and says so ("Connection: close"), since one request is served per
// connection. `extra` is a block of header lines (each ending "\r\n") put before
// that last header line: the CORS lines for a loopback page, or nothing.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::mcp::http {

inline constexpr std::string_view kHttpBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHttpUnauthorized =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";
inline constexpr std::string_view kHttpForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHttpMethodNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHttpLengthRequired =
    "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHttpPayloadTooLarge =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kHttpShutdownAccepted =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 26\r\n"
    "Connection: close\r\n\r\n{\"status\":\"shutting down\"}";
// The reply when even the reply to a failed request cannot be built.
inline constexpr std::string_view kInternalErrorReply =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal server error"}})";

// The answer to a CORS preflight.
std::string formatPreflightResponse(std::string_view extra);
// The head of a 200 response whose body is `bodyLength` bytes of JSON.
std::string writeHttpJsonReply(std::size_t bodyLength, std::string_view extra);
// The 200 head and `reply` when there is one; the 202 response when it is empty.
std::string formatAcceptedReply(std::string_view reply, std::string_view extra);

// The CORS lines that let the page of `origin` (a loopback origin) read a response.
std::string corsLines(std::string_view origin);

}  // namespace korvane::mcp::http
