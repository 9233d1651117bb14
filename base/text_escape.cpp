#include "base/text_escape.h"

#include <cstdint>

#include "base/utf8.h"

namespace korvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexEscape(std::string& out, std::string_view prefix, std::uint8_t byte) {
  out += prefix;
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

bool isEscapedAscii(std::uint8_t byte, EscapeMode mode) {
  if (byte == 0x7F) return true;
  if (byte >= 0x20) return false;
  if (mode == EscapeMode::kTerminal && (byte == '\n' || byte == '\t')) return false;
  return true;
}

}  // namespace

bool needsEscaping(std::string_view text, EscapeMode mode) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      if (isEscapedAscii(byte, mode)) return true;
      ++i;
      continue;
    }
    std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) return true;
    if (byte == 0xC2 && static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) return true;
    i += length;
  }
  return false;
}

void appendEscapedText(std::string& out, std::string_view text, EscapeMode mode) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of plain text are copied whole.
    std::size_t plain = i;
    while (plain < text.size()) {
      auto byte = static_cast<std::uint8_t>(text[plain]);
      if (byte >= 0x80 || isEscapedAscii(byte, mode)) break;
      ++plain;
    }
    out.append(text.substr(i, plain - i));
    i = plain;
    if (i == text.size()) break;

    auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      appendHexEscape(out, "\\x", byte);
      ++i;
      continue;
    }
    std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      appendHexEscape(out, "\\x", byte);
      ++i;
      continue;
    }
    // U+0080..U+009F are the two bytes C2 80..C2 9F.
    auto second = static_cast<std::uint8_t>(text[i + 1]);
    if (byte == 0xC2 && second <= 0x9F) {
      appendHexEscape(out, "\\u00", second);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
}

std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  auto continuation = [&](std::size_t i) {
    return (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80;
  };
  // The cut falls before text[limit]; when that byte continues a sequence, the
  // sequence started at most three bytes earlier and is left out whole.
  std::size_t back = 0;
  while (back < 3 && back < limit && continuation(limit - back)) ++back;
  if (back == 0) return text.substr(0, limit);
  std::size_t lead = limit - back;
  std::size_t length = utf8SequenceLength(text, lead);
  if (length != 0 && lead + length > limit) return text.substr(0, lead);
  return text.substr(0, limit);
}

}  // namespace korvane
