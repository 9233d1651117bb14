/*
 * Computes how long a connection's next read may block, and performs reads bounded by that wait
 * or, for a wait of 0, unbounded.
 */
#include "server/net/message_deadline.h"

#include <algorithm>

namespace korvane::server::net {

std::chrono::milliseconds MessageDeadline::nextWait(bool underWay, bool loggedIn) const {
  if (underWay && due_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due_ - Clock::now());
    // 0 would mean no limit, so a message 20 ms overdue still gets 1 ms; rounding up likewise
    // turns 0.4 ms into 1.
    return std::max(left, std::chrono::milliseconds(1));
  }
  return loggedIn ? idleTimeout_ : frameTimeout_;
}

Result<std::size_t> readWithinWait(net::ByteStream& stream, std::span<char> buffer,
                                   std::chrono::milliseconds wait) {
  if (wait.count() > 0) return stream.readWithin(buffer, wait);
  // A stream that cannot wait answers as read() does, so this never spins on it.
  constexpr std::chrono::milliseconds kLongWait = std::chrono::hours(1);
  for (;;) {
    auto received = stream.readWithin(buffer, kLongWait);
    if (received || received.error() != Error::Timeout) return received;
  }
}

}  // namespace korvane::server::net
