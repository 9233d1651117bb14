#include "mcp/memory/text_codes.h"

#include "base/json_text.h"
#include "base/text_escape.h"

namespace korvane::mcp::memory {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendPercent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

bool percentEncoded(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '%' || byte == '\'' || byte == '\\' || byte == 0x7F;
}

bool uriUnreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The 18 characters normalizeWords trims from both ends.
bool isEdgePunctuation(char c) {
  constexpr std::string_view kTrimmed = " .,;:!?()[]{}\"'`*_";
  return kTrimmed.find(c) != std::string_view::npos;
}

}  // namespace

std::string percentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (percentEncoded(byte)) {
      appendPercent(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string uriEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (uriUnreserved(byte)) {
      out += c;
    } else {
      appendPercent(out, byte);
    }
  }
  return out;
}

std::string truncateUtf8(std::string_view text, std::size_t maxBytes) {
  return std::string(utf8Prefix(text, maxBytes));
}

std::string normalizeWords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (const char c : text) {
    if (isBlank(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty()) out += ' ';
    pendingSpace = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::size_t begin = 0;
  std::size_t end = out.size();
  while (begin < end && isEdgePunctuation(out[begin])) ++begin;
  while (end > begin && isEdgePunctuation(out[end - 1])) --end;
  return out.substr(begin, end - begin);
}

std::string conceptKey(std::string_view text) {
  std::string key = normalizeWords(text);
  for (const std::string_view article : {"the ", "an ", "a "}) {
    if (key.starts_with(article)) {
      if (key.size() >= article.size() + 2) key.erase(0, article.size());
      break;
    }
  }
  return key;
}

}  // namespace korvane::mcp::memory
