#include "mcp/http/http_request.h"

#include <openssl/crypto.h>

#include <string>

#include "mcp/http/http_head.h"

namespace korvane::mcp::http {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A dotted quad whose first part is 127, each part 0..255 without leading zeros.
bool isLoopbackIpv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (!allDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

RequestLine parseRequestLine(std::string_view head) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  RequestLine request;
  const std::size_t space = line.find(' ');
  request.method = line.substr(0, space);
  if (space == std::string_view::npos) {
    request.target = "/";
    return request;
  }
  std::string_view target = line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  request.target = target.substr(0, target.find('?'));
  return request;
}

bool namesLoopbackListener(std::optional<std::string_view> host, std::uint16_t port) {
  if (!host) return false;
  const std::string suffix = ":" + std::to_string(port);
  return equalsIgnoringCase(*host, "127.0.0.1" + suffix) ||
         equalsIgnoringCase(*host, "localhost" + suffix);
}

bool isLoopbackOrigin(std::string_view origin) {
  if (startsWithIgnoringCase(origin, "http://")) {
    origin.remove_prefix(7);
  } else if (startsWithIgnoringCase(origin, "https://")) {
    origin.remove_prefix(8);
  } else {
    return false;
  }
  std::string_view host = origin;
  if (origin.starts_with("[")) {
    const std::size_t close = origin.find(']');
    if (close == std::string_view::npos) return false;
    host = origin.substr(0, close + 1);
    origin.remove_prefix(close + 1);
  } else {
    const std::size_t colon = origin.find(':');
    host = origin.substr(0, colon);
    origin.remove_prefix(host.size());
  }
  if (!origin.empty()) {
    if (origin[0] != ':' || !allDigits(origin.substr(1)) || origin.size() > 6) return false;
  }
  return equalsIgnoringCase(host, "localhost") || host == "[::1]" || isLoopbackIpv4(host);
}

bool presentsBearerToken(std::optional<std::string_view> authorization, std::string_view token) {
  if (!authorization || token.empty()) return false;
  std::string_view value = *authorization;
  if (value.size() < 8 || !startsWithIgnoringCase(value, "bearer ")) return false;
  const std::string_view presented = value.substr(7);
  // The length is no secret worth hiding; the bytes are.
  if (presented.size() != token.size()) return false;
  return CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace korvane::mcp::http
