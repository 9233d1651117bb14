// Readers, writers and lifecycle operations on one Service: readers take no lock of
// the database, admission keeps them within LMDB's reader slots, writers serialise,
// and deletion waits for what runs.

#include "engine/storage/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "engine/storage/registry.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Registry::init((dir / "data").string(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(made) << errorName(made.error());
    registry = std::move(*made);
    auto opened = registry->initDatabase("db");
    ASSERT_TRUE(opened) << errorName(opened.error());
    service = *opened;
  }

  // Adds one vertex through a write access and commits it.
  void addVertex(Service& target, std::string_view label) {
    auto access = target.beginWriteAccess();
    ASSERT_TRUE(access) << errorName(access.error());
    ASSERT_TRUE(access->graph().addVertex(access->txn(), label));
    ASSERT_TRUE(access->commit());
  }

  korvane::testing::TempDir dir;
  std::unique_ptr<Registry> registry;
  std::shared_ptr<Service> service;
};

TEST_F(ServiceTest, TheGateLeavesAReserveOfTheEnvironmentsReaderSlots) {
  EXPECT_EQ(service->graph().readerSlots(), 126u);
  EXPECT_EQ(service->readerTickets(), 126u - kInternalReaderReserve);
  EXPECT_EQ(service->readerTicketsAvailable(), service->readerTickets());
}

// More readers than LMDB has slots: the ones beyond the limit wait for a ticket and
// every one answers, none with a storage error. The first readers keep their tickets
// until every ticket is out, so the rest meet a full gate.
TEST_F(ServiceTest, ThreeHundredConcurrentReadersAllAnswer) {
  addVertex(*service, "person");
  constexpr int kReaders = 300;
  const int tickets = static_cast<int>(service->readerTickets());
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<bool> full{false};
  std::atomic<int> answered{0};
  std::vector<Error> errors;
  std::mutex errorsMutex;
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      auto access = service->beginReadAccess(Clock::now() + korvane::testing::kHangGuard);
      if (!access) {
        std::lock_guard lock(errorsMutex);
        errors.push_back(access.error());
        return;
      }
      const int now = ++inside;
      int seen = mostInside.load();
      while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
      }
      auto count = access->graph().vertexCount(access->txn());
      if (now == tickets) {
        full.store(true);
        full.notify_all();
      }
      full.wait(false);
      --inside;
      if (count && *count == 1) ++answered;
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(errors.empty()) << errors.size() << " readers failed, first with "
                              << errorName(errors.empty() ? Error::Unexpected : errors[0]);
  EXPECT_EQ(answered.load(), kReaders);
  EXPECT_EQ(mostInside.load(), tickets);
  EXPECT_EQ(service->readerTicketsAvailable(), service->readerTickets());
}

TEST_F(ServiceTest, AReaderBeyondTheLimitGivesUpAtItsDeadline) {
  std::vector<TransactionAccess> held;
  for (std::uint32_t i = 0; i < service->readerTickets(); ++i) {
    auto access = service->beginReadAccess();
    ASSERT_TRUE(access) << i << ": " << errorName(access.error());
    held.push_back(std::move(*access));
  }
  const auto start = Clock::now();
  auto late = service->beginReadAccess(start + 150ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), Error::TraversalTimeout);
  EXPECT_GE(Clock::now() - start, 150ms);

  // A returned ticket lets the next reader in at once.
  auto waiting = std::async(std::launch::async, [&] {
    return service->beginReadAccess(Clock::now() + korvane::testing::kHangGuard);
  });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  held.pop_back();
  auto admitted = waiting.get();
  EXPECT_TRUE(admitted) << errorName(admitted.error());
}

// A long read holds no lock that a writer, or another reader, waits for.
TEST_F(ServiceTest, WritersAndReadersDoNotWaitForALongRead) {
  addVertex(*service, "a");
  auto longRead = service->beginReadAccess();
  ASSERT_TRUE(longRead);

  // All in this one thread: a writer or a reader that waited for the long read would
  // wait for itself and never get through (or fail at its deadline).
  addVertex(*service, "b");
  auto reader = service->beginReadAccess(Clock::now() + 1s);
  ASSERT_TRUE(reader) << errorName(reader.error());
  EXPECT_EQ(reader->graph().vertexCount(reader->txn()).value(), 2u);

  // The long read still sees its own snapshot.
  EXPECT_EQ(longRead->graph().vertexCount(longRead->txn()).value(), 1u);
}

TEST_F(ServiceTest, WritersTakeTurns) {
  auto first = service->beginWriteAccess();
  ASSERT_TRUE(first);
  auto second = std::async(std::launch::async, [&] {
    auto access = service->beginWriteAccess(Clock::now() + 100ms);
    return access ? Error::Unexpected : access.error();
  });
  EXPECT_EQ(second.get(), Error::TraversalTimeout);

  auto third = std::async(std::launch::async, [&] {
    auto access = service->beginWriteAccess(Clock::now() + korvane::testing::kHangGuard);
    if (!access) return access.error();
    access->end();
    return Error::Unexpected;  // stands for "got it"
  });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(first->graph().addVertex(first->txn(), "x"));
  ASSERT_TRUE(first->commit());
  EXPECT_EQ(third.get(), Error::Unexpected);
}

TEST_F(ServiceTest, AnAccessAbortsWhatItDidNotCommitAndReleasesEverything) {
  {
    auto access = service->beginWriteAccess();
    ASSERT_TRUE(access);
    ASSERT_TRUE(access->graph().addVertex(access->txn(), "lost"));
  }
  // The write mutex is free again, and nothing of the aborted write is there.
  auto check = service->beginWriteAccess(Clock::now() + 1s);
  ASSERT_TRUE(check) << errorName(check.error());
  EXPECT_EQ(check->graph().vertexCount(check->txn()).value(), 0u);
  check->end();

  // A moved-from access releases nothing twice; the moved-to one releases once.
  auto read = service->beginReadAccess();
  ASSERT_TRUE(read);
  TransactionAccess moved = std::move(*read);
  EXPECT_EQ(service->readerTicketsAvailable(), service->readerTickets() - 1);
  moved.end();
  moved.end();
  read->end();
  EXPECT_EQ(service->readerTicketsAvailable(), service->readerTickets());
}

TEST_F(ServiceTest, DeletionWaitsForRunningTransactionsThenAccessesSeeEnvClosed) {
  addVertex(*service, "a");
  auto running = service->beginReadAccess();
  ASSERT_TRUE(running);

  auto deletion = std::async(std::launch::async, [&] { return registry->deleteDatabase("db"); });
  // The deletion has begun once it has closed the database to new transactions; it
  // then waits for the running one however long that takes.
  ASSERT_TRUE(korvane::testing::eventually([&] { return service->closed(); }));
  EXPECT_EQ(deletion.wait_for(200ms), std::future_status::timeout);
  // While the deletion waits, the running read goes on with its snapshot, and other
  // databases stay reachable.
  EXPECT_EQ(running->graph().vertexCount(running->txn()).value(), 1u);
  ASSERT_TRUE(registry->initDatabase("other"));
  // A transaction begun once the deletion started is refused at once.
  auto read = service->beginReadAccess(Clock::now() + 30s);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), Error::EnvClosed);
  auto write = service->beginWriteAccess(Clock::now() + 30s);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), Error::EnvClosed);

  running->end();
  auto deleted = deletion.get();
  ASSERT_TRUE(deleted) << errorName(deleted.error());
  EXPECT_TRUE(*deleted);
  EXPECT_TRUE(service->deleted());
  EXPECT_EQ(service->beginReadAccess().error(), Error::EnvClosed);
  EXPECT_EQ(service->beginWriteAccess().error(), Error::EnvClosed);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "db"));
}

TEST_F(ServiceTest, MapResizeWaitsForTransactions) {
  auto running = service->beginReadAccess();
  ASSERT_TRUE(running);
  auto resize = std::async(std::launch::async, [&] { return service->resizeMap(128ull << 20); });
  EXPECT_EQ(resize.wait_for(200ms), std::future_status::timeout);
  running->end();
  EXPECT_TRUE(resize.get());
  addVertex(*service, "after");
}

TEST(DeadlineTest, ALimitEndsOneMillisecondPastIt) {
  const Deadline deadline = deadlineAfter(1000, 30000);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()),
            std::chrono::milliseconds(31001));
  EXPECT_EQ(deadlineAfter(0, std::numeric_limits<std::uint64_t>::max()), kNoDeadline);
}

}  // namespace
}  // namespace korvane::storage
