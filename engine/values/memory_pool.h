#pragma once
// MemoryPool: the memory all running queries of one process share. Each query's
// budget (query_budget.h) draws what it holds from the pool as it grows and gives it
// back as it lets go, so however many queries run at once, together they hold no
// more than the pool's limit; the query that would pass it is refused
// (ServerMemoryBusy) while the others go on.
//
// The last eighth of the pool is kept for small queries: a query holding more than
// a small share (a sixty-fourth of the pool) may take no more once the pool is that
// full, so a few queries that grow without bound cannot shut out the ordinary ones
// beside them.

#include <atomic>
#include <cstdint>

namespace korvane::values {

// The pool's limit unless the program sets another: about a gibibyte of values for
// all queries together.
inline constexpr std::uint64_t kDefaultTotalQueryBytes = std::uint64_t{1} << 30;

class MemoryPool {
 public:
  // `limitBytes` 0: no limit.
  explicit MemoryPool(std::uint64_t limitBytes = kDefaultTotalQueryBytes) : limit_(limitBytes) {}
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // A new limit, for the queries' next draws; what they hold stays theirs.
  void setLimit(std::uint64_t limitBytes) { limit_.store(limitBytes, std::memory_order_relaxed); }
  std::uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }

  // Takes `bytes` for a query that will then hold `queryBytes` in all: false (nothing
  // taken) when that passes the limit, or the limit less the small queries' share
  // for a query larger than a small one.
  bool take(std::uint64_t bytes, std::uint64_t queryBytes);
  // Gives back bytes taken earlier.
  void give(std::uint64_t bytes);

  // Whether a query holding `queryBytes` could have them even from an empty pool.
  bool couldEverHold(std::uint64_t queryBytes) const;

  std::uint64_t held() const { return held_.load(std::memory_order_relaxed); }
  // The most ever held at once.
  std::uint64_t peak() const { return peak_.load(std::memory_order_relaxed); }

 private:
  // What a query holding `queryBytes` may see the pool fill to.
  std::uint64_t ceilingFor(std::uint64_t limit, std::uint64_t queryBytes) const;

  std::atomic<std::uint64_t> limit_;
  std::atomic<std::uint64_t> held_{0};
  std::atomic<std::uint64_t> peak_{0};
};

// The pool of this process, which every query's budget draws from unless its run
// names another (InterpretOptions::memoryPool). Its limit is kDefaultTotalQueryBytes
// until the program sets one.
MemoryPool& processMemoryPool();

// Hands memory the allocator keeps free back to the system (glibc keeps what a
// thread freed for that thread's later use, however large): called when a query that
// held much of it has ended, so the process does not stay at its peak.
void returnFreedMemory();

// Has the allocator keep less of what is freed, for a server whose queries come and
// go: blocks from 4 MiB up get mappings of their own, unmapped as they are freed, and
// a heap gives back its free end past 4 MiB. Left alone, glibc raises both limits as
// large blocks come and go (up to 32 and 64 MiB) and then keeps that much free in
// each thread's heap, where returnFreedMemory cannot reach it. Called once, at start.
void keepLittleFreeMemory();

}  // namespace korvane::values
