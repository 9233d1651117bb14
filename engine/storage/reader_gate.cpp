#include "engine/storage/reader_gate.h"

namespace korvane::storage {

bool ReaderGate::take() {
  std::uint32_t free = free_.load();
  while (free > 0) {
    if (free_.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

// A waiter counts itself before it looks for a ticket, and a return adds its ticket
// before it looks for waiters: one of the two always sees the other, and the
// returner takes the mutex before waking, so a waiter that looked and went to sleep
// is never missed.
bool ReaderGate::acquire(Deadline deadline) {
  if (take()) return true;
  std::unique_lock lock(mutex_);
  waiting_.fetch_add(1);
  const bool got = returned_.wait_until(lock, deadline, [&] { return take(); });
  waiting_.fetch_sub(1);
  return got;
}

void ReaderGate::release() {
  free_.fetch_add(1);
  if (waiting_.load() == 0) return;
  {
    std::lock_guard lock(mutex_);
  }
  returned_.notify_one();
}

std::uint32_t ReaderGate::available() const { return free_.load(); }

}  // namespace korvane::storage
