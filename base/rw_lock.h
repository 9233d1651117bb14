#pragma once
// A reader/writer lock that prefers writers: once a writer waits, new readers
// wait too, so a steady stream of readers cannot starve it. Meets the
// SharedMutex requirements, so std::shared_lock and std::unique_lock work.
//
// Readers that meet no writer take and leave the lock with one atomic operation
// each and never touch the mutex; only waiting (either side) and writers do.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // The state word: active readers in the low 32 bits, the writer-active bit, and
  // the count of waiting writers above it.
  static constexpr std::uint64_t kReaderMask = 0xffff'ffffu;
  static constexpr std::uint64_t kWriterActive = std::uint64_t{1} << 32;
  static constexpr std::uint64_t kWaitingWriter = std::uint64_t{1} << 33;

  // One reader in, unless a writer holds or waits.
  bool enterShared();
  // The lock taken for a writer that waits (called under the mutex).
  bool takeForWaitingWriter();

  std::atomic<std::uint64_t> state_{0};
  std::mutex mutex_;
  std::condition_variable readersCv_;
  std::condition_variable writersCv_;
};

}  // namespace korvane
