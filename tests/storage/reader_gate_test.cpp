// Admission of read transactions: never more tickets out than the gate has, a wait
// that ends at its deadline, and no waiter left asleep while a ticket is free.

#include "engine/storage/reader_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace korvane::storage {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ReaderGateTest, TicketsRunOutAndAWaitEndsAtItsDeadline) {
  ReaderGate gate(2);
  ASSERT_TRUE(gate.acquire(Clock::now()));
  ASSERT_TRUE(gate.acquire(Clock::now()));
  EXPECT_EQ(gate.available(), 0u);
  const auto start = Clock::now();
  EXPECT_FALSE(gate.acquire(start + 50ms));
  EXPECT_GE(Clock::now() - start, 50ms);
  // A ticket returned while someone waits goes to the waiter.
  std::thread returner([&] {
    std::this_thread::sleep_for(30ms);
    gate.release();
  });
  EXPECT_TRUE(gate.acquire(Clock::now() + korvane::testing::kHangGuard));
  returner.join();
  gate.release();
  gate.release();
  EXPECT_EQ(gate.available(), 2u);
}

TEST(ReaderGateTest, ManyReadersNeverHoldMoreThanTheTickets) {
  constexpr std::uint32_t kTickets = 3;
  ReaderGate gate(kTickets);
  std::atomic<std::uint32_t> holding{0};
  std::atomic<int> overbooked{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (!gate.acquire(Clock::now() + korvane::testing::kHangGuard)) {
          ++refused;
          continue;
        }
        if (++holding > kTickets) ++overbooked;
        if (i % 64 == 0) std::this_thread::yield();
        --holding;
        gate.release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overbooked.load(), 0);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(gate.available(), kTickets);
}

}  // namespace
}  // namespace korvane::storage
