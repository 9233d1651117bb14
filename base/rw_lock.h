#pragma once
// A reader/writer lock that prefers writers: once a writer waits, new readers
// wait too, so a steady stream of readers cannot starve it. Meets the
// SharedMutex requirements, so std::shared_lock and std::unique_lock work.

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
  void unlock();

  void lock_shared();
  bool try_lock_shared();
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
