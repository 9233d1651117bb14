#include "support/allocation_failures.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "base/log.h"

#ifdef KORVANE_REPLACE_OPERATOR_NEW
#include <dlfcn.h>
#endif

namespace korvane::testing {
namespace {

// Allocations left until the one that fails; 0 when nothing is armed.
std::atomic<std::uint64_t> countdown{0};
std::atomic<bool> reached{false};
std::atomic<int> suspended{0};

[[maybe_unused]] bool failThisAllocation() {
  // A log line that finds no memory is dropped by design; the failure is meant for
  // the work around it.
  if (log::writingLine()) return false;
  std::uint64_t left = countdown.load(std::memory_order_relaxed);
  while (left != 0) {
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
      if (left != 1) return false;
      reached.store(true, std::memory_order_release);
      return true;
    }
  }
  return false;
}

}  // namespace

bool allocationFailuresAvailable() {
#ifdef KORVANE_REPLACE_OPERATOR_NEW
  return true;
#else
  return false;
#endif
}

void failAllocation(std::uint64_t n) {
  reached.store(false, std::memory_order_release);
  countdown.store(n, std::memory_order_release);
}

bool allocationFailed() {
  countdown.store(0, std::memory_order_release);
  return reached.exchange(false, std::memory_order_acq_rel);
}

NoAllocationFailures::NoAllocationFailures() { suspended.fetch_add(1); }
NoAllocationFailures::~NoAllocationFailures() { suspended.fetch_sub(1); }

std::optional<int> allocationFailureRuns() {
  const char* text = std::getenv("KORVANE_TEST_ALLOCATION_FAILURES");
  if (text == nullptr || !allocationFailuresAvailable() || suspended.load() > 0) {
    return std::nullopt;
  }
  int runs = std::atoi(text);
  return runs > 1 ? runs : 24;
}

std::uint64_t allocationToFail(int attempt) {
  constexpr int kEach = 8;
  if (attempt < kEach) return static_cast<std::uint64_t>(attempt) + 1;
  std::uint64_t n = kEach;
  for (int i = kEach; i <= attempt; ++i) n += n / 2;
  return n;
}

}  // namespace korvane::testing

#ifdef KORVANE_REPLACE_OPERATOR_NEW
// The replaced forms pass every allocation that is not to fail on to the next
// definition (the sanitizer's, or the C++ library's), found once by name.
namespace {

using Allocate = void* (*)(std::size_t);
using AllocateAligned = void* (*)(std::size_t, std::align_val_t);

template <class Fn>
Fn nextDefinition(const char* symbol) {
  void* found = dlsym(RTLD_NEXT, symbol);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Fn>(found);
}

}  // namespace

void* operator new(std::size_t size) {
  static const Allocate next = nextDefinition<Allocate>("_Znwm");
  if (korvane::testing::failThisAllocation()) throw std::bad_alloc();
  return next(size);
}

void* operator new[](std::size_t size) {
  static const Allocate next = nextDefinition<Allocate>("_Znam");
  if (korvane::testing::failThisAllocation()) throw std::bad_alloc();
  return next(size);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  static const AllocateAligned next = nextDefinition<AllocateAligned>("_ZnwmSt11align_val_t");
  if (korvane::testing::failThisAllocation()) throw std::bad_alloc();
  return next(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
  static const AllocateAligned next = nextDefinition<AllocateAligned>("_ZnamSt11align_val_t");
  if (korvane::testing::failThisAllocation()) throw std::bad_alloc();
  return next(size, alignment);
}
#endif
