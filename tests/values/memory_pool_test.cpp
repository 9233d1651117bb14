// The memory all running queries share: each query's budget draws from it, a query
// that cannot have more is refused by name while the others keep theirs, the small
// queries' share stays free for them, and everything drawn goes back.

#include "engine/values/memory_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "engine/values/query_budget.h"

namespace korvane::values {
namespace {

constexpr std::uint64_t kMiB = 1u << 20;

TEST(MemoryPoolTest, QueriesDrawWhatTheyHoldAndGiveItBack) {
  MemoryPool pool(64 * kMiB);
  {
    QueryBudget a(0, &pool);
    QueryBudget b(0, &pool);
    ASSERT_TRUE(a.charge(10 * kMiB));
    ASSERT_TRUE(b.charge(100));
    // Each draws at least what it holds, and never much more.
    EXPECT_GE(pool.held(), 10 * kMiB + 100);
    EXPECT_LE(pool.held(), 10 * kMiB + 100 + kMiB);
    // Letting go gives back all but a few spare grains.
    a.credit(10 * kMiB);
    EXPECT_LE(pool.held(), kMiB);
    ASSERT_TRUE(a.charge(1));
  }
  // What a budget drew goes back when the query ends, whatever it still held.
  EXPECT_EQ(pool.held(), 0u);
  EXPECT_GE(pool.peak(), 10 * kMiB);
}

TEST(MemoryPoolTest, AQueryThePoolCannotServeIsRefusedByNameAndTheOthersKeepTheirs) {
  MemoryPool pool(64 * kMiB);
  QueryBudget big(0, &pool);
  QueryBudget other(0, &pool);
  // A large query may fill the pool up to its last eighth ...
  ASSERT_TRUE(big.charge(50 * kMiB));
  auto refused = other.charge(7 * kMiB);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::ServerMemoryBusy);
  EXPECT_EQ(other.held(), 0u);
  // ... which small queries (up to a sixty-fourth each) may still use.
  ASSERT_TRUE(other.charge(kMiB / 2));
  auto growing = big.charge(6 * kMiB);
  ASSERT_FALSE(growing);
  EXPECT_EQ(growing.error(), Error::ServerMemoryBusy);
  EXPECT_EQ(big.held(), 50 * kMiB);
  // The small share is the pool's last bytes too.
  ASSERT_TRUE(other.charge(kMiB / 2));
  QueryBudget third(0, &pool);
  ASSERT_TRUE(third.charge(kMiB));
  EXPECT_LE(pool.held(), pool.limit());
  // Once the large query lets go, the others may grow.
  big.credit(50 * kMiB);
  EXPECT_TRUE(other.charge(20 * kMiB));
}

TEST(MemoryPoolTest, AQueryLargerThanAnyPoolCouldServeIsTooLarge) {
  MemoryPool pool(64 * kMiB);
  QueryBudget alone(0, &pool);
  // More than a large query may ever have: not a busy server, a query too large.
  auto refused = alone.charge(60 * kMiB);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::QueryResultTooLarge);
  // The query's own budget is asked first.
  QueryBudget limited(8 * kMiB, &pool);
  auto own = limited.charge(9 * kMiB);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), Error::QueryResultTooLarge);
  EXPECT_EQ(pool.held(), 0u);
  // A limit of 0 is no limit; a new limit holds for the next draws.
  pool.setLimit(0);
  EXPECT_TRUE(alone.charge(60 * kMiB));
  pool.setLimit(64 * kMiB);
  QueryBudget late(0, &pool);
  auto after = late.charge(5 * kMiB);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), Error::ServerMemoryBusy);
}

// A path object's charge may outlive its run: its budget, and what it drew, go back
// when the last one goes.
TEST(MemoryPoolTest, SharedChargesKeepTheirDrawUntilTheyGo) {
  MemoryPool pool(64 * kMiB);
  SharedCharge kept;
  {
    auto budget = std::make_shared<QueryBudget>(0, &pool);
    ASSERT_TRUE(kept.add(budget, 2 * kMiB));
  }
  EXPECT_GE(pool.held(), 2 * kMiB);
  kept.clear();
  EXPECT_EQ(pool.held(), 0u);
}

}  // namespace
}  // namespace korvane::values
