#include "base/rw_lock.h"

namespace korvane {

void RwLock::lock() {
  std::unique_lock guard(mutex_);
  ++waitingWriters_;
  writersCv_.wait(guard, [&] { return !writerActive_ && activeReaders_ == 0; });
  --waitingWriters_;
  writerActive_ = true;
}

bool RwLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (writerActive_ || activeReaders_ > 0) return false;
  writerActive_ = true;
  return true;
}

bool RwLock::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(mutex_);
  ++waitingWriters_;
  const bool got =
      writersCv_.wait_until(guard, deadline, [&] { return !writerActive_ && activeReaders_ == 0; });
  --waitingWriters_;
  if (got) {
    writerActive_ = true;
    return true;
  }
  // Readers held back by this writer may go on now.
  if (waitingWriters_ == 0 && !writerActive_) readersCv_.notify_all();
  return false;
}

void RwLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    writerActive_ = false;
  }
  // Wake a waiting writer first; readers only get in when none waits.
  writersCv_.notify_one();
  readersCv_.notify_all();
}

void RwLock::lock_shared() {
  std::unique_lock guard(mutex_);
  readersCv_.wait(guard, [&] { return !writerActive_ && waitingWriters_ == 0; });
  ++activeReaders_;
}

bool RwLock::try_lock_shared() {
  std::lock_guard guard(mutex_);
  if (writerActive_ || waitingWriters_ > 0) return false;
  ++activeReaders_;
  return true;
}

bool RwLock::try_lock_shared_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(mutex_);
  if (!readersCv_.wait_until(guard, deadline,
                             [&] { return !writerActive_ && waitingWriters_ == 0; })) {
    return false;
  }
  ++activeReaders_;
  return true;
}

void RwLock::unlock_shared() {
  bool last;
  {
    std::lock_guard guard(mutex_);
    last = --activeReaders_ == 0;
  }
  if (last) writersCv_.notify_one();
}

}  // namespace korvane
