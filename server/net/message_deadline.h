#pragma once
// The one deadline rule of every door (TESK frames, WebSocket messages, JSON lines):
// a message must be complete within the frame timeout of its first byte; between
// messages a connection may stay silent for the idle timeout once it is logged in
// (or needs no login), and for the frame timeout before. A timeout of 0 sets no
// limit.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

#include "base/error.h"
#include "server/net/byte_stream.h"

namespace korvane::server::net {

class MessageDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `firstDue`: when the connection's first message, already begun, is due.
  MessageDeadline(std::chrono::milliseconds frameTimeout, std::chrono::milliseconds idleTimeout,
                  std::optional<Clock::time_point> firstDue = std::nullopt)
      : frameTimeout_(frameTimeout), idleTimeout_(idleTimeout), due_(firstDue) {}

  // Bytes of a message arrived: when none was under way, its deadline starts now.
  void begun() {
    if (!due_ && frameTimeout_.count() > 0) due_ = Clock::now() + frameTimeout_;
  }
  // The message under way is complete; the next one has not begun.
  void done() { due_.reset(); }
  // Whether a message under way has passed its deadline.
  bool expired() const { return due_ && Clock::now() >= *due_; }
  // How long the next read may wait: what is left of the message under way, else
  // the idle or the frame timeout. 0: no limit.
  std::chrono::milliseconds nextWait(bool underWay, bool loggedIn) const;

 private:
  std::chrono::milliseconds frameTimeout_;
  std::chrono::milliseconds idleTimeout_;
  std::optional<Clock::time_point> due_;
};

// Reads what arrives within `wait` (Timeout after it); with a wait of 0, waits as
// long as it takes, whatever bound the stream's plain reads have.
Result<std::size_t> readWithinWait(net::ByteStream& stream, std::span<char> buffer,
                                   std::chrono::milliseconds wait);

}  // namespace korvane::server::net
