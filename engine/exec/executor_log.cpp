#include "engine/exec/executor_log.h"

#include "base/log.h"

namespace korvane::exec {

std::string logSafeText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

void warnUnrecognizedStep(std::string_view name) {
  log::warn("interpreter", "Unrecognized Gremlin step '", logSafeText(name), "'");
}

void warnFailStep(std::string_view message) {
  log::warn("interpreter",
            "fail() step deliberately aborted the traversal: ", logSafeText(message));
}

void warnDanglingEdge(std::uint64_t edgeId, std::uint64_t vertexId) {
  log::warn("interpreter", "skipping dangling edge ", edgeId, ": target vertex ", vertexId,
            " does not exist");
}

}  // namespace korvane::exec
