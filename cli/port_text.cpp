/*
 * Reads a port number one character at a time and gives none as soon as the text breaks the
 * grammar. A minus sign takes a separate path, as only zeros may follow it.
 */
#include "cli/port_text.h"

namespace korvane::cli {

std::optional<std::uint16_t> parsePortText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] == '-') {
    std::string_view rest = text.substr(1);
    if (rest.empty() || rest.front() == '_' || rest.back() == '_') return std::nullopt;
    for (char c : rest) {
      if (c != '0' && c != '_') return std::nullopt;
    }
    if (rest.find("__") != std::string_view::npos) return std::nullopt;
    return 0;
  }
  if (text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  std::uint32_t value = 0;
  char previous = 0;
  for (char c : text) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after each digit, so value reaches at most 655,359 and cannot overflow, however
      // long the text.
      if (value > 65535) return std::nullopt;
    } else {
      return std::nullopt;
    }
    previous = c;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace korvane::cli
