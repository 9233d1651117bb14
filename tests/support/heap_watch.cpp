#include "support/heap_watch.h"

#include <malloc.h>

#include <chrono>
#include <cstddef>

extern "C" __attribute__((weak)) std::size_t __sanitizer_get_current_allocated_bytes();

namespace korvane::testing {

std::uint64_t liveHeapBytes() {
  if (&__sanitizer_get_current_allocated_bytes != nullptr) {
    return __sanitizer_get_current_allocated_bytes();
  }
  // Blocks glibc maps on their own (the large ones) are not in the arenas' count.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

HeapWatch::HeapWatch() : baseline_(liveHeapBytes()), peak_(baseline_) {
  sampler_ = std::thread([this] {
    while (running_.load(std::memory_order_relaxed)) {
      const std::uint64_t now = liveHeapBytes();
      std::uint64_t seen = peak_.load(std::memory_order_relaxed);
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

HeapWatch::~HeapWatch() { (void)stop(); }

std::uint64_t HeapWatch::stop() {
  if (sampler_.joinable()) {
    running_ = false;
    sampler_.join();
  }
  const std::uint64_t peak = peak_.load();
  return peak > baseline_ ? peak - baseline_ : 0;
}

}  // namespace korvane::testing
