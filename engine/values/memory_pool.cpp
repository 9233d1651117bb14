/*
 * Counts the bytes all queries hold in one atomic total, which a compare-and-swap loop raises only
 * while it stays under the asking query's ceiling.
 */
#include "engine/values/memory_pool.h"

#include <malloc.h>

namespace korvane::values {

std::uint64_t MemoryPool::ceilingFor(std::uint64_t limit, std::uint64_t queryBytes) const {
  const std::uint64_t smallQuery = limit / 64;
  // With a limit of 1 GiB, a query of up to 16 MiB may fill the pool; a larger one stops at 896
  // MiB.
  return queryBytes <= smallQuery ? limit : limit - limit / 8;
}

bool MemoryPool::take(std::uint64_t bytes, std::uint64_t queryBytes) {
  const std::uint64_t limit = limit_.load(std::memory_order_relaxed);
  std::uint64_t held = held_.load(std::memory_order_relaxed);
  std::uint64_t after;
  do {
    if (limit != 0) {
      const std::uint64_t ceiling = ceilingFor(limit, queryBytes);
      // Testing `bytes` first keeps the subtraction from wrapping; a failed exchange reloads
      // `held`, so this test runs again on the fresh count.
      if (bytes > ceiling || held > ceiling - bytes) return false;
    }
    after = held + bytes;
  } while (!held_.compare_exchange_weak(held, after, std::memory_order_relaxed));
  std::uint64_t peak = peak_.load(std::memory_order_relaxed);
  while (after > peak && !peak_.compare_exchange_weak(peak, after, std::memory_order_relaxed)) {
  }
  return true;
}

void MemoryPool::give(std::uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

bool MemoryPool::couldEverHold(std::uint64_t queryBytes) const {
  const std::uint64_t limit = limit_.load(std::memory_order_relaxed);
  return limit == 0 || queryBytes <= ceilingFor(limit, queryBytes);
}

MemoryPool& processMemoryPool() {
  static MemoryPool pool;
  return pool;
}

void returnFreedMemory() { ::malloc_trim(0); }

void keepLittleFreeMemory() {
  // Setting these thresholds explicitly also turns off glibc's own adjustment of them.
  constexpr int kLimit = 4 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kLimit);
  ::mallopt(M_TRIM_THRESHOLD, kLimit);
}

}  // namespace korvane::values
