#pragma once
// HeapWatch: the peak growth of the live heap while it runs, sampled by a thread of
// its own. Under AddressSanitizer it asks the sanitizer's allocator (freed memory
// waiting in its quarantine does not count); otherwise glibc's allocator.

#include <atomic>
#include <cstdint>
#include <thread>

namespace korvane::testing {

// Bytes the program holds allocated right now.
std::uint64_t liveHeapBytes();

class HeapWatch {
 public:
  HeapWatch();
  ~HeapWatch();
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;

  // Stops sampling; the largest growth over the start seen meanwhile.
  std::uint64_t stop();

 private:
  std::uint64_t baseline_;
  std::atomic<std::uint64_t> peak_;
  std::atomic<bool> running_{true};
  std::thread sampler_;
};

}  // namespace korvane::testing
