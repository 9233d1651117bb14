#include "mcp/tool_context.h"

#include <ctime>

namespace korvane::mcp {

std::int64_t realTimeNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool isFederationTool(std::string_view name) {
  return name == "federation_save" || name == "federation_search";
}

}  // namespace korvane::mcp
