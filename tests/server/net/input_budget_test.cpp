#include "server/net/input_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <latch>
#include <thread>
#include <vector>

namespace korvane::server::net {
namespace {

constexpr std::size_t kChunk = kInputChargeChunk;

TEST(InputChargeTest, TakesWholeChunksAndKeepsOneBetweenMessages) {
  InputBudget budget(64 * kChunk);
  InputCharge charge(&budget);
  ASSERT_TRUE(charge.hold(100));
  EXPECT_EQ(budget.used(), kChunk);
  // Growth within the chunk takes nothing more.
  ASSERT_TRUE(charge.hold(kChunk));
  EXPECT_EQ(budget.used(), kChunk);
  ASSERT_TRUE(charge.hold(kChunk + 1));
  EXPECT_EQ(budget.used(), 2 * kChunk);
  EXPECT_EQ(charge.held(), kChunk + 1);
  // Between messages one chunk stays reserved, and the next small message takes none.
  ASSERT_TRUE(charge.settle(0));
  EXPECT_EQ(budget.used(), kChunk);
  EXPECT_EQ(charge.held(), 0u);
  ASSERT_TRUE(charge.hold(60));
  EXPECT_EQ(budget.used(), kChunk);
  ASSERT_TRUE(charge.settle(3 * kChunk - 1));
  EXPECT_EQ(budget.used(), 3 * kChunk);
  // A plain hold gives back all beyond the chunk it reaches into; hold(0) everything.
  ASSERT_TRUE(charge.hold(kChunk + 5));
  EXPECT_EQ(budget.used(), 2 * kChunk);
  ASSERT_TRUE(charge.hold(0));
  EXPECT_EQ(budget.used(), 0u);
  ASSERT_TRUE(charge.settle(10));
  {
    InputCharge moved(std::move(charge));
    EXPECT_EQ(budget.used(), kChunk);
  }
  EXPECT_EQ(budget.used(), 0u);
}

TEST(InputChargeTest, NearTheLimitTakesExactlyWhatItNeeds) {
  InputBudget budget(10000);
  InputCharge first(&budget);
  InputCharge second(&budget);
  // Three chunks do not fit; the bytes themselves do.
  ASSERT_TRUE(first.hold(9000));
  EXPECT_EQ(budget.used(), 9000u);
  ASSERT_TRUE(second.hold(1000));
  EXPECT_EQ(budget.used(), 10000u);
  EXPECT_FALSE(second.hold(1001));
  EXPECT_EQ(second.held(), 1000u);
  EXPECT_EQ(budget.used(), 10000u);
  // What was reserved exactly is given back exactly.
  ASSERT_TRUE(first.settle(0));
  EXPECT_EQ(first.reserved(), kChunk);
  EXPECT_EQ(budget.used(), 1000u + kChunk);
  ASSERT_TRUE(second.hold(1001));
}

// Many connections taking and giving at once never make the budget count more than
// its limit, every charge reserves at least what it holds, and all of it comes back.
TEST(InputChargeTest, ManyConnectionsNeverPassTheLimit) {
  constexpr std::size_t kLimit = 20 * kChunk + 123;
  constexpr int kConnections = 16;
  constexpr int kRounds = 2000;
  InputBudget budget(kLimit);
  std::latch start(kConnections);
  std::atomic<bool> passed{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      InputCharge charge(&budget);
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t message = static_cast<std::size_t>((c * 7919 + round * 104729) % 9000);
        if (charge.hold(message) && charge.reserved() < message) passed.store(true);
        if (budget.used() > kLimit) passed.store(true);
        (void)charge.settle(0);
        if (budget.used() > kLimit) passed.store(true);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(passed.load());
  EXPECT_EQ(budget.used(), 0u);
}

TEST(InputChargeTest, WithoutABudgetOnlyCounts) {
  InputCharge charge(nullptr);
  ASSERT_TRUE(charge.hold(1 << 20));
  EXPECT_EQ(charge.held(), 1u << 20);
  ASSERT_TRUE(charge.settle(3));
  EXPECT_EQ(charge.held(), 3u);
}

}  // namespace
}  // namespace korvane::server::net
