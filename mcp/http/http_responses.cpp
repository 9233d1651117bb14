#include "mcp/http/http_responses.h"

#include "base/str_cat.h"

namespace korvane::mcp::http {

std::string formatPreflightResponse(std::string_view extra) {
  return strCat("HTTP/1.1 204 No Content\r\n", extra,
                "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
                "Access-Control-Allow-Headers: Content-Type\r\nConnection: close\r\n\r\n");
}

std::string writeHttpJsonReply(std::size_t bodyLength, std::string_view extra) {
  return strCat("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ", bodyLength,
                "\r\n", extra, "Connection: close\r\n\r\n");
}

std::string formatAcceptedReply(std::string_view reply, std::string_view extra) {
  if (reply.empty()) {
    return strCat("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n", extra,
                  "Connection: close\r\n\r\n");
  }
  return strCat(writeHttpJsonReply(reply.size(), extra), reply);
}

std::string corsLines(std::string_view origin) {
  return strCat("Access-Control-Allow-Origin: ", origin, "\r\nVary: Origin\r\n");
}

}  // namespace korvane::mcp::http
