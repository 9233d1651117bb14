#pragma once
// The moment by which the calling thread's current call must be answered, for the
// backends that wait on another process. A caller that queued a call sets it from
// when the call came in, so that the wait in the queue counts against the call's time
// as the wait on the peer does: no call waits longer than its deadline in all.

#include <chrono>
#include <optional>

namespace korvane::access {

using CallClock = std::chrono::steady_clock;

// The deadline a CallDeadlineScope of this thread set; none outside one.
std::optional<CallClock::time_point> currentCallDeadline();

// Sets the thread's call deadline for its life and takes it away on every way out.
class CallDeadlineScope {
 public:
  explicit CallDeadlineScope(CallClock::time_point deadline);
  ~CallDeadlineScope();
  CallDeadlineScope(const CallDeadlineScope&) = delete;
  CallDeadlineScope& operator=(const CallDeadlineScope&) = delete;

 private:
  std::optional<CallClock::time_point> outer_;
};

}  // namespace korvane::access
