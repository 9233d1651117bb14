#pragma once
// A point on the monotonic clock after which a wait or a scan gives up.

#include <chrono>

namespace korvane::storage {

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

}  // namespace korvane::storage
