#include "console/console_output.h"

#include <cstdint>

namespace korvane::console {
namespace {

constexpr std::size_t kFlushThreshold = 64 * 1024;
constexpr char kHex[] = "0123456789abcdef";

void appendHexEscape(std::string& out, std::string_view prefix, std::uint8_t byte) {
  out += prefix;
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// The length of the well-formed UTF-8 sequence at the front of `text` (shortest form,
// no surrogates, at most U+10FFFF), or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = at(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void appendEscapedRemoteText(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
        appendHexEscape(out, "\\x", byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    std::size_t length = utf8SequenceLength(text.substr(i));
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

void ErrWriter::write(std::string_view text) {
  buffer_.append(text);
  maybeFlush();
}

void ErrWriter::put(char c) {
  buffer_ += c;
  maybeFlush();
}

void ErrWriter::spaces(std::size_t n) {
  buffer_.append(n, ' ');
  maybeFlush();
}

void ErrWriter::writeRemote(std::string_view text) {
  appendEscapedRemoteText(buffer_, text);
  maybeFlush();
}

void ErrWriter::flush() {
  if (buffer_.empty()) return;
  io_.writeErr(buffer_);
  buffer_.clear();
}

void ErrWriter::maybeFlush() {
  if (buffer_.size() >= kFlushThreshold) flush();
}

}  // namespace korvane::console
