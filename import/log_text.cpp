/*
 * Copies text byte by byte, replacing control bytes with visible escapes.
 */
#include "import/log_text.h"

namespace korvane::import {

std::string logText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    // Where char is signed, UTF-8 bytes would be negative and fall under the 0x20 test; as
    // unsigned they pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace korvane::import
