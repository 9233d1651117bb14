#pragma once
// A reader/writer lock that prefers writers: once a writer waits, new readers
// wait too, so a steady stream of readers cannot starve it. Meets the
// SharedMutex requirements, so std::shared_lock and std::unique_lock work.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvane {

class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock();
  bool try_lock();
  // Waits for the exclusive side until `deadline` (steady clock); false when it passed.
  bool try_lock_until(std::chrono::steady_clock::time_point deadline);
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  // Waits for the shared side until `deadline` (steady clock); false when it passed.
  bool try_lock_shared_until(std::chrono::steady_clock::time_point deadline);
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable readersCv_;
  std::condition_variable writersCv_;
  int activeReaders_ = 0;
  int waitingWriters_ = 0;
  bool writerActive_ = false;
};

}  // namespace korvane
