#pragma once
// A TCP socket stream whose reads and writes keep to one deadline for a whole
// exchange, not a pause between bytes: a peer that trickles a byte now and then,
// stops reading or never answers cannot hold its user past the moment the owner set.
// The owner sets the deadline before each request; a read still short of its bytes,
// or a write still short of sending them, when it passes ends with Timeout, and the
// stream is then out of step (close it).

#include <chrono>
#include <memory>

#include "wire/tesk_client.h"

namespace korvane::client {

class DeadlineSocketStream : public wire::TeskStream {
 public:
  using Clock = std::chrono::steady_clock;
  // Reads and writes from now on end with Timeout once `deadline` has passed.
  virtual void setDeadline(Clock::time_point deadline) = 0;
};

// The stream over an already connected socket, which it now owns. Until a deadline
// is set, reads wait as long as the peer takes.
std::unique_ptr<DeadlineSocketStream> makeDeadlineSocketStream(int fd);

}  // namespace korvane::client
