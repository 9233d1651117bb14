#include "base/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// Runs `body` (which starts and joins its own threads) and fails the program when it
// has not finished within `limit`: a waiter left asleep with the lock free would
// otherwise hang the test run. Threads blocked on the lock cannot be stopped, so the
// only bounded answer is to end the process.
template <class Body>
void finishesWithin(std::chrono::milliseconds limit, Body body) {
  std::packaged_task<void()> task(body);
  auto done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "RwLock: waiters still blocked after %lld ms; a wake-up was lost\n",
                 static_cast<long long>(limit.count()));
    std::abort();
  }
  runner.join();
  done.get();
}

// Spins (without sleeping) until `ready` holds or `limit` passes.
template <class Ready>
bool within(std::chrono::milliseconds limit, Ready ready) {
  const auto deadline = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(RwLockTest, ReadersShareAndWritersExclude) {
  RwLock lock;
  ASSERT_TRUE(lock.try_lock_shared());
  EXPECT_TRUE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock_shared();
  lock.unlock_shared();
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_shared());
  lock.unlock();
}

// While a writer waits, a new reader must not get in ahead of it.
TEST(RwLockTest, WaitingWriterBlocksNewReaders) {
  RwLock lock;
  lock.lock_shared();
  std::atomic<bool> writerStarted{false};
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    writerStarted = true;
    // Bounded: the reader below is always released, but a fault must not hang.
    if (lock.try_lock_until(Clock::now() + korvane::testing::kHangGuard)) {
      writerDone = true;
      lock.unlock();
    }
  });
  ASSERT_TRUE(within(korvane::testing::kHangGuard, [&] { return writerStarted.load(); }));
  // Once the writer has queued up behind the reader a new reader is refused. A
  // reader let in before that leaves at once, so the writer is never held up by it.
  const bool refused = within(korvane::testing::kHangGuard, [&] {
    if (!lock.try_lock_shared()) return true;
    lock.unlock_shared();
    return false;
  });
  EXPECT_TRUE(refused);
  EXPECT_FALSE(writerDone.load());
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(writerDone.load());
}

TEST(RwLockTest, CounterStaysConsistentUnderContention) {
  RwLock lock;
  long counter = 0;
  finishesWithin(korvane::testing::kHangGuard, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          std::unique_lock guard(lock);
          ++counter;
        }
      });
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          std::shared_lock guard(lock);
          EXPECT_GE(counter, 0);
        }
      });
    }
    for (auto& t : threads) t.join();
  });
  EXPECT_EQ(counter, 8000);
}

// Readers take the lock without the mutex while no writer is about: under a mix of
// plain and timed holders on both sides, a writer is always alone and no waiter is
// left asleep with the lock free (each timed wait below is long enough to succeed).
TEST(RwLockTest, WritersAreAloneAndNobodyIsLeftWaiting) {
  RwLock lock;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> violations{0};
  std::atomic<int> timedOut{0};
  auto deadline = [] { return Clock::now() + korvane::testing::kHangGuard; };
  finishesWithin(korvane::testing::kHangGuard, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 3000; ++i) {
          const bool timed = (i + t) % 2 == 0;
          if (timed ? !lock.try_lock_shared_until(deadline()) : (lock.lock_shared(), false)) {
            ++timedOut;
            continue;
          }
          ++readersInside;
          if (writersInside.load() != 0) ++violations;
          --readersInside;
          lock.unlock_shared();
        }
      });
    }
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 300; ++i) {
          if (t == 0) {
            lock.lock();
          } else if (!lock.try_lock_until(deadline())) {
            ++timedOut;
            continue;
          }
          if (++writersInside != 1 || readersInside.load() != 0) ++violations;
          --writersInside;
          lock.unlock();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(timedOut.load(), 0);
  // Nothing is left held.
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// The timed sides give up at their deadline, and a writer that gave up no longer
// holds readers back.
TEST(RwLockTest, TimedWaitsGiveUpAtTheirDeadline) {
  RwLock lock;
  lock.lock_shared();
  auto start = Clock::now();
  EXPECT_FALSE(lock.try_lock_until(start + std::chrono::milliseconds(50)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_TRUE(lock.try_lock_shared_until(Clock::now() + std::chrono::milliseconds(50)));
  lock.unlock_shared();
  lock.unlock_shared();

  ASSERT_TRUE(lock.try_lock_until(Clock::now() + std::chrono::seconds(1)));
  start = Clock::now();
  EXPECT_FALSE(lock.try_lock_shared_until(start + std::chrono::milliseconds(50)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  // The writer lets go once the reader is about to wait: whether the reader is
  // asleep by then or not, it gets in well before its deadline.
  std::atomic<bool> readerWaiting{false};
  std::thread releaser([&] {
    if (within(korvane::testing::kHangGuard, [&] { return readerWaiting.load(); })) lock.unlock();
  });
  readerWaiting = true;
  const bool entered = lock.try_lock_shared_until(Clock::now() + korvane::testing::kHangGuard);
  releaser.join();
  EXPECT_TRUE(entered);
  if (entered) lock.unlock_shared();
}

}  // namespace
}  // namespace korvane
