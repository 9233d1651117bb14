#include "base/rw_lock.h"

namespace korvane {

// Every change of the writer bits happens under the mutex, and a reader that sees
// a writer waits under it too; a reader leaving last takes the mutex before it
// wakes a writer, so a writer that checked the state under the mutex and went to
// sleep is never missed.

bool RwLock::enterShared() {
  std::uint64_t state = state_.load();
  while ((state & ~kReaderMask) == 0) {
    if (state_.compare_exchange_weak(state, state + 1)) return true;
  }
  return false;
}

bool RwLock::takeForWaitingWriter() {
  std::uint64_t state = state_.load();
  if ((state & (kReaderMask | kWriterActive)) != 0) return false;
  // With a writer waiting no reader comes in: nothing else changes the word now.
  state_.fetch_add(kWriterActive - kWaitingWriter);
  return true;
}

void RwLock::lock() {
  std::unique_lock guard(mutex_);
  state_.fetch_add(kWaitingWriter);
  writersCv_.wait(guard, [&] { return takeForWaitingWriter(); });
}

bool RwLock::try_lock() {
  std::lock_guard guard(mutex_);
  std::uint64_t state = state_.load();
  while ((state & (kReaderMask | kWriterActive)) == 0) {
    if (state_.compare_exchange_weak(state, state | kWriterActive)) return true;
  }
  return false;
}

bool RwLock::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(mutex_);
  state_.fetch_add(kWaitingWriter);
  if (writersCv_.wait_until(guard, deadline, [&] { return takeForWaitingWriter(); })) return true;
  const std::uint64_t after = state_.fetch_sub(kWaitingWriter) - kWaitingWriter;
  // Readers held back by this writer may go on now.
  if ((after & ~kReaderMask) == 0) readersCv_.notify_all();
  return false;
}

void RwLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    state_.fetch_sub(kWriterActive);
  }
  // Wake a waiting writer first; readers only get in when none waits.
  writersCv_.notify_one();
  readersCv_.notify_all();
}

void RwLock::lock_shared() {
  if (enterShared()) return;
  std::unique_lock guard(mutex_);
  readersCv_.wait(guard, [&] { return enterShared(); });
}

bool RwLock::try_lock_shared() { return enterShared(); }

bool RwLock::try_lock_shared_until(std::chrono::steady_clock::time_point deadline) {
  if (enterShared()) return true;
  std::unique_lock guard(mutex_);
  return readersCv_.wait_until(guard, deadline, [&] { return enterShared(); });
}

void RwLock::unlock_shared() {
  const std::uint64_t before = state_.fetch_sub(1);
  if ((before & kReaderMask) == 1 && (before & ~kReaderMask) != 0) {
    std::lock_guard guard(mutex_);
    writersCv_.notify_one();
  }
}

}  // namespace korvane
