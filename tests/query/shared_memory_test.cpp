// What queries hold in memory, one at a time and all together: a query whose values
// double with every pass ends by name with the process near its budget (not at
// several times it), the queries running at once share one pool that none of them
// can pass, and a query that cannot have memory is refused while the others go on.

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/values/memory_pool.h"
#include "engine/values/query_budget.h"
#include "script_fixture.h"
#include "support/heap_watch.h"

namespace korvane::query {
namespace {

using korvane::testing::ScriptSession;

constexpr std::uint64_t kMiB = 1u << 20;

// Maps that double with every pass, and a text that does.
constexpr std::string_view kDoubledMaps =
    "g.inject(1).repeat(__.project('a','b').by(__.identity()).by(__.identity()))"
    ".times(1000000).count()";
constexpr std::string_view kDoubledText =
    "g.inject('ab').repeat(__.concat(__.identity())).times(64).count()";
constexpr std::string_view kOrdinary = "g.inject(1, 2, 3).fold().unfold().count()";

class SharedMemoryTest : public testing::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    // Values are built here, not waited for: a slow build may take its time.
    env.values["KORVANEDB_TRAVERSAL_TIMEOUT_MS"] = "600000";
  }

  void setQueryBudget(std::uint64_t bytes) {
    env.values["KORVANEDB_RESULT_BUDGET_BYTES"] = std::to_string(bytes);
  }

  ScriptSession sessionOn(values::MemoryPool& pool) {
    ScriptSession made(*registry, "graph");
    made.environment = &env;
    made.memoryPool = &pool;
    return made;
  }

  // Each runs once: the step tables check failed allocations.
  korvane::testing::NoAllocationFailures once;
};

// The live heap (what the allocator gave out, not what the sanitizer pads it with)
// grows by the query's budget and a little more for the run's own bookkeeping: a
// half for what a step has made and not yet handed on, and a few MiB.
TEST_F(SharedMemoryTest, AQueryWhoseValuesDoubleEndsNearItsBudget) {
  constexpr std::uint64_t kBudget = 32 * kMiB;
  setQueryBudget(kBudget);
  values::MemoryPool unlimited(0);
  ScriptSession alone = sessionOn(unlimited);
  for (std::string_view script : {kDoubledMaps, kDoubledText}) {
    korvane::testing::HeapWatch watch;
    auto ran = alone.run(script);
    const std::uint64_t growth = watch.stop();
    ASSERT_FALSE(ran) << script;
    EXPECT_EQ(ran.error(), Error::QueryResultTooLarge) << script;
    EXPECT_LT(growth, kBudget + kBudget / 2 + 4 * kMiB) << script;
    EXPECT_EQ(unlimited.held(), 0u) << script;
  }
}

TEST_F(SharedMemoryTest, AQueryThatCannotGetMemoryIsBusyAndTheOthersGoOn) {
  setQueryBudget(16 * kMiB);
  values::MemoryPool pool(64 * kMiB);
  ScriptSession session = sessionOn(pool);
  {
    // Other queries hold most of the pool.
    values::QueryBudget others(0, &pool);
    ASSERT_TRUE(others.charge(50 * kMiB));
    auto growing = session.run(kDoubledMaps);
    ASSERT_FALSE(growing);
    EXPECT_EQ(growing.error(), Error::ServerMemoryBusy);
    // An ordinary query is answered all the same, and the others keep theirs.
    auto ordinary = session.run(kOrdinary);
    ASSERT_TRUE(ordinary) << errorName(ordinary.error());
    EXPECT_EQ(*ordinary, std::vector{values::GremlinValue::ofLong(3)});
    EXPECT_EQ(others.held(), 50 * kMiB);
  }
  // With the pool free again, the same query ends at its own budget.
  auto alone = session.run(kDoubledMaps);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), Error::QueryResultTooLarge);
  EXPECT_EQ(pool.held(), 0u);
}

// Eight growing queries and an ordinary one start together. However their passes
// interleave, each growing one ends by name, the ordinary one is answered (the small
// queries' share is kept for it), the pool is never passed and the live heap stays
// within it and the same margin as above.
TEST_F(SharedMemoryTest, EightGrowingQueriesAtOnceStayWithinThePool) {
  constexpr std::uint64_t kPool = 96 * kMiB;
  setQueryBudget(32 * kMiB);
  values::MemoryPool pool(kPool);
  constexpr int kGrowing = 8;
  std::latch start(kGrowing + 1);
  std::mutex mutex;
  std::vector<std::string> outcomes;
  std::string ordinaryOutcome;
  korvane::testing::HeapWatch watch;
  std::vector<std::thread> threads;
  for (int i = 0; i < kGrowing; ++i) {
    threads.emplace_back([&, i] {
      ScriptSession session = sessionOn(pool);
      start.arrive_and_wait();
      auto ran = session.run(i % 2 == 0 ? kDoubledMaps : kDoubledText);
      std::lock_guard lock(mutex);
      outcomes.emplace_back(ran ? "answered" : errorName(ran.error()));
    });
  }
  threads.emplace_back([&] {
    ScriptSession session = sessionOn(pool);
    start.arrive_and_wait();
    auto ran = session.run(kOrdinary);
    std::lock_guard lock(mutex);
    ordinaryOutcome = !ran ? errorName(ran.error())
                      : *ran == std::vector{values::GremlinValue::ofLong(3)} ? "answered"
                                                                             : "wrong";
  });
  for (auto& thread : threads) thread.join();
  const std::uint64_t growth = watch.stop();

  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kGrowing));
  for (const std::string& outcome : outcomes) {
    EXPECT_TRUE(outcome == "QueryResultTooLarge" || outcome == "ServerMemoryBusy") << outcome;
  }
  EXPECT_EQ(ordinaryOutcome, "answered");
  EXPECT_LE(pool.peak(), kPool);
  EXPECT_EQ(pool.held(), 0u);
  EXPECT_LT(growth, kPool + kPool / 2 + 4 * kMiB);
}

}  // namespace
}  // namespace korvane::query
