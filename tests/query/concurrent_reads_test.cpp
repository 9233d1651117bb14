// Queries side by side on one database, through the road the server takes: reads
// hold no lock that writes wait for, and more readers than LMDB has reader slots all
// answer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "script_fixture.h"
#include "support/eventually.h"

namespace korvane::query {
namespace {

using korvane::testing::ScriptSession;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using storage::PropertyValue;

class ConcurrentReadsTest : public testing::ScriptFixture {};

TEST_F(ConcurrentReadsTest, ThreeHundredReadersAllAnswerWithoutAStorageError) {
  for (int i = 0; i < 3; ++i) addVertex("person", {{"age", PropertyValue::ofInteger(30 + i)}});

  // Most of the reader slots are taken by reads that last a while, so the queries
  // below queue for the rest.
  storage::Service& db = service();
  std::vector<storage::TransactionAccess> held;
  for (std::uint32_t i = 0; i + 10 < db.readerTickets(); ++i) {
    auto access = db.beginReadAccess();
    ASSERT_TRUE(access) << errorName(access.error());
    held.push_back(std::move(*access));
  }

  constexpr int kReaders = 300;
  std::atomic<int> answered{0};
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      ScriptSession session(*registry, "graph");
      session.environment = &env;
      auto results = session.run(i % 2 == 0 ? "g.V().count()" : "g.V().values('age').count()");
      std::lock_guard lock(failuresMutex);
      if (!results) {
        failures.emplace_back(errorName(results.error()));
      } else if (results->size() == 1 && (*results)[0] == values::GremlinValue::ofLong(3)) {
        ++answered;
        answered.notify_all();
      } else {
        failures.emplace_back("a wrong answer");
      }
    });
  }
  // The held slots come back while the readers are at work: once the first has
  // answered, the others are queued for the few slots left or on their way to them.
  answered.wait(0);
  held.clear();
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  EXPECT_EQ(answered.load(), kReaders);
}

// A long read holds a read transaction and nothing else: a write and a query without
// graph access, issued meanwhile, do not wait for it. The read goes on until they
// have returned; had either waited for it, the read would end only at its guard.
TEST_F(ConcurrentReadsTest, AWriteAndInjectDoNotWaitForALongRead) {
  addVertex("person");
  storage::Service& db = service();
  std::promise<void> readStarted;
  std::promise<void> othersReturned;
  std::future<void> released = othersReturned.get_future();
  auto longRead = std::async(std::launch::async, [&] {
    auto access = db.beginReadAccess();
    if (!access) return access.error();
    readStarted.set_value();
    if (released.wait_for(korvane::testing::kHangGuard) != std::future_status::ready)
      return Error::Timeout;
    auto count = access->graph().vertexCount(access->txn());
    // Its snapshot is the one it began with.
    return count && *count == 1 ? Error::Unexpected : Error::NotFound;
  });
  readStarted.get_future().wait();

  ScriptSession writer(*registry, "graph");
  writer.environment = &env;
  auto written = writer.run("g.addV('person')");
  ASSERT_TRUE(written) << errorName(written.error());

  ScriptSession other(*registry, "graph");
  other.environment = &env;
  auto injected = other.run("g.inject(1)");
  ASSERT_TRUE(injected) << errorName(injected.error());
  EXPECT_EQ(*injected, std::vector<values::GremlinValue>{values::GremlinValue::ofInt(1)});

  // Both returned while the read was still open.
  EXPECT_EQ(longRead.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(2)});
  othersReturned.set_value();
  EXPECT_EQ(longRead.get(), Error::Unexpected);
}

// A query that finds every reader slot taken waits within its time limit and then
// fails with the limit's error, not with a storage error.
TEST_F(ConcurrentReadsTest, AQueryWaitingForAReaderSlotEndsAtItsTimeLimit) {
  storage::Service& db = service();
  std::vector<storage::TransactionAccess> held;
  for (std::uint32_t i = 0; i < db.readerTickets(); ++i) {
    auto access = db.beginReadAccess();
    ASSERT_TRUE(access) << errorName(access.error());
    held.push_back(std::move(*access));
  }
  env.values["KORVANEDB_TRAVERSAL_TIMEOUT_MS"] = "200";
  const auto start = Clock::now();
  EXPECT_EQ(runError("g.V().count()"), Error::TraversalTimeout);
  EXPECT_GE(Clock::now() - start, 200ms);
  held.pop_back();
  EXPECT_EQ(run("g.V().count()"),
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(0)});
}

}  // namespace
}  // namespace korvane::query
