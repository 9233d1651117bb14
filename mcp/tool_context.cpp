#include "mcp/tool_context.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "mcp/tool_table.h"

namespace korvane::mcp {

namespace {

constexpr std::int64_t kNanosPerMilli = 1'000'000;

// The instant KORVANE_TEST_FIXED_NOW_MS names in nanoseconds; none when it is unset or
// not a whole number of milliseconds from 0 up to the last one nanoseconds can hold.
std::optional<std::int64_t> fixedNowNanos() {
  const char* text = std::getenv("KORVANE_TEST_FIXED_NOW_MS");
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  std::int64_t millis = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), millis);
  if (error != std::errc() || end != digits.data() + digits.size() || millis < 0 ||
      millis > INT64_MAX / kNanosPerMilli) {
    return std::nullopt;
  }
  return millis * kNanosPerMilli;
}

}  // namespace

// Read at each call (once per tool call, see atOneInstant), so that a test in the
// process of the embedding library can fix the clock around the calls it compares.
std::int64_t toolWallNanos() {
  const std::optional<std::int64_t> fixed = fixedNowNanos();
  return fixed ? *fixed : wallNanos();
}

ToolContext atOneInstant(const ToolContext& context) {
  ToolContext call = context;
  call.wallNanos = [now = context.wallNanos()] { return now; };
  return call;
}

ToolContext throughBackend(const ToolContext& context, access::Backend& backend) {
  return ToolContext{.backend = backend,
                     .database = context.database,
                     .central = context.central,
                     .sources = context.sources,
                     .wallNanos = context.wallNanos,
                     .federationOnly = context.federationOnly,
                     .replies = context.replies,
                     .remote = context.remote,
                     .remoteDeadline = context.remoteDeadline};
}

bool isFederationTool(std::string_view name) {
  const ToolEntry* tool = findTool(name);
  return tool != nullptr && tool->federation;
}

}  // namespace korvane::mcp
