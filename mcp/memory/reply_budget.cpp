#include "mcp/memory/reply_budget.h"

#include <algorithm>
#include <array>

#include "base/str_cat.h"

namespace korvane::mcp::memory {

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The escaped size of one byte in a JSON string: '"' and '\' take two, bytes below
// 0x20 two (their short forms) or six (\u00XX), every other byte one.
std::size_t escapedBytes(unsigned char byte) {
  if (byte == '"' || byte == '\\') return 2;
  if (byte >= 0x20) return 1;
  switch (byte) {
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t': return 2;
    default: return 6;
  }
}

// The size of one byte escaped twice: the escape it gets first, escaped again.
// Without a short form the first escape is \u00XX, whose backslash alone doubles; a
// byte with one may be given \u00XX by a writer that uses fewer short forms, so
// that size is counted.
std::size_t twiceEscapedBytes(unsigned char byte) {
  if (byte == '"' || byte == '\\') return 4;
  if (byte >= 0x20) return 1;
  return 7;
}

}  // namespace

std::size_t toolTextBytes(const ReplyLimits& limits) {
  const std::size_t reply = std::clamp(limits.replyBytes, kMinReplyBytes, kMaxReplyBytes);
  return reply - kEnvelopeLineBytes;
}

std::size_t lineBytes(std::string_view toolText) {
  std::size_t total = 0;
  for (const char c : toolText) total += escapedBytes(static_cast<unsigned char>(c));
  return total;
}

std::size_t bodyLineBytes(std::string_view body) {
  std::size_t total = 0;
  for (const char c : body) total += twiceEscapedBytes(static_cast<unsigned char>(c));
  return total;
}

std::size_t bodyCut(std::string_view body, std::size_t budget, std::size_t maxBytes) {
  const std::size_t limit = std::min(body.size(), maxBytes);
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < limit) {
    const std::size_t cost = twiceEscapedBytes(static_cast<unsigned char>(body[end]));
    if (used + cost > budget) break;
    used += cost;
    ++end;
  }
  if (end == body.size()) return end;
  return characterStart(body, end);
}

std::size_t characterStart(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  // A sequence is at most four bytes: look back no further than three.
  for (std::size_t back = 0; back < 3 && at > 0 && at < text.size(); ++back) {
    if (!continuation(static_cast<unsigned char>(text[at]))) break;
    --at;
  }
  return at;
}

std::size_t bodyWindowEnd(std::string_view body, std::size_t from, std::size_t budget,
                          std::size_t maxBytes) {
  if (from >= body.size()) return body.size();
  const std::string_view rest = body.substr(from);
  std::size_t end = bodyCut(rest, budget, maxBytes);
  if (end == 0) {
    // One whole character: its lead byte and the continuation bytes after it.
    end = 1;
    while (end < rest.size() && end < 4 && continuation(static_cast<unsigned char>(rest[end]))) {
      ++end;
    }
  }
  return from + end;
}

std::string bodyCutNotice(std::size_t from, std::size_t to, std::size_t total) {
  return strCat("Body cut: bytes ", from, "-", to, " of ", total,
                " shown; call memory_context with name and body_offset=", to, " for the rest.");
}

}  // namespace korvane::mcp::memory
