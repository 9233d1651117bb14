#include "engine/storage/reader_gate.h"

namespace korvane::storage {

bool ReaderGate::acquire(Deadline deadline) {
  std::unique_lock lock(mutex_);
  if (!returned_.wait_until(lock, deadline, [&] { return free_ > 0; })) return false;
  --free_;
  return true;
}

void ReaderGate::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  returned_.notify_one();
}

std::uint32_t ReaderGate::available() const {
  std::lock_guard lock(mutex_);
  return free_;
}

}  // namespace korvane::storage
