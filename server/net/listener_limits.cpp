/*
 * Turns the connection settings and the process's descriptor limit into the limits a listener
 * enforces, and parses the texts for the cap and the timeouts. applyConnectionLimits first tries
 * to raise the soft limit, then passes the value in force to limitsFor, which sets aside
 * descriptorReserveFor's share and lowers the cap to what remains. The two setting parsers share
 * parseDecimal and add their own range checks.
 */
#include "server/net/listener_limits.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace korvane::server::net {
namespace {

constexpr std::uint64_t kServerDescriptors = 64;
constexpr std::uint64_t kDescriptorsPerDatabase = 4;
constexpr std::uint64_t kUncappedDatabases = 64;
constexpr std::size_t kMaxLocalReserve = 16;
constexpr std::uint32_t kMaxConnectionsCeiling = 1'000'000;
constexpr std::chrono::milliseconds kLongestTimeout{24ll * 3600 * 1000};
// Raising the soft limit further buys nothing the cap could use.
constexpr rlim_t kHighestSoftLimit = rlim_t{1} << 20;

Result<std::uint64_t> parseDecimal(std::string_view text) {
  if (text.empty()) return fail(Error::InvalidCharacter);
  for (char c : text) {
    if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return fail(Error::Overflow);
  if (ec != std::errc() || end != text.data() + text.size()) return fail(Error::InvalidCharacter);
  return value;
}

}  // namespace

std::uint64_t descriptorReserveFor(std::uint64_t descriptorLimit, std::size_t maxOpenDatabases) {
  const std::uint64_t databases = maxOpenDatabases == 0 ? kUncappedDatabases : maxOpenDatabases;
  // With a limit of 1024 and 64 databases the fixed part is 64 + 4 * 64 = 320, which beats 1024 /
  // 8 = 128; at 1,048,576 the eighth, 131,072, wins.
  return std::max(kServerDescriptors + kDescriptorsPerDatabase * databases, descriptorLimit / 8);
}

ConnectionLimits limitsFor(const ConnectionSettings& settings, std::uint64_t softLimit) {
  ConnectionLimits limits;
  limits.descriptorLimit = softLimit;
  limits.descriptorReserve = descriptorReserveFor(softLimit, settings.maxOpenDatabases);
  // The comparison keeps the unsigned subtraction from wrapping when the reserve exceeds the
  // limit. For 1024 with a reserve of 320, room is 704, so a requested cap of 4096 becomes 704.
  const std::uint64_t room =
      softLimit > limits.descriptorReserve ? softLimit - limits.descriptorReserve : 1;
  limits.cap = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(settings.maxConnections, room)));
  // The division rounds down: a cap of 3 reserves nothing, and from 64 upwards the full 16 places
  // are kept.
  limits.localReserve = std::min(kMaxLocalReserve, limits.cap / 4);
  limits.frameTimeout = settings.frameTimeout;
  limits.idleTimeout = settings.idleTimeout;
  return limits;
}

ConnectionLimits applyConnectionLimits(const ConnectionSettings& settings) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    // Without the figure, assume the common default rather than no limit at all.
    return limitsFor(settings, 1024);
  }
  const rlim_t wanted = std::min(limit.rlim_max, kHighestSoftLimit);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    // limit changes only on success, so a refused raise leaves the cap derived from the old soft
    // limit.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  std::uint64_t soft = limit.rlim_cur == RLIM_INFINITY ? kHighestSoftLimit : limit.rlim_cur;
  return limitsFor(settings, soft);
}

Result<std::uint32_t> parseMaxConnections(std::string_view text) {
  auto value = parseDecimal(text);
  if (!value) return fail(value.error());
  if (*value == 0) return fail(Error::InvalidCharacter);
  if (*value > kMaxConnectionsCeiling) return fail(Error::Overflow);
  return static_cast<std::uint32_t>(*value);
}

Result<std::chrono::milliseconds> parseTimeoutMillis(std::string_view text, bool zeroAllowed) {
  auto value = parseDecimal(text);
  if (!value) return fail(value.error());
  if (*value == 0 && !zeroAllowed) return fail(Error::InvalidCharacter);
  if (*value > static_cast<std::uint64_t>(kLongestTimeout.count())) return fail(Error::Overflow);
  return std::chrono::milliseconds(static_cast<std::int64_t>(*value));
}

}  // namespace korvane::server::net
