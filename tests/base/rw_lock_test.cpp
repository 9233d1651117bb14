#include "base/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace korvane {
namespace {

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
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    std::unique_lock guard(lock);
    writerDone = true;
  });
  // Wait until the writer has queued up behind the reader: from then on a new reader
  // is refused. A reader let in meanwhile leaves at once, so the writer can never be
  // left waiting on a hold the test forgot.
  bool refused = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    if (lock.try_lock_shared()) {
      lock.unlock_shared();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(writerDone.load());
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(writerDone.load());
}

TEST(RwLockTest, CounterStaysConsistentUnderContention) {
  RwLock lock;
  long counter = 0;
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
  auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };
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
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(timedOut.load(), 0);
  // Nothing is left held.
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// The timed sides give up at their deadline, and a writer that gave up no longer
// holds readers back.
TEST(RwLockTest, TimedWaitsGiveUpAtTheirDeadline) {
  using Clock = std::chrono::steady_clock;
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
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    lock.unlock();
  });
  EXPECT_TRUE(lock.try_lock_shared_until(Clock::now() + std::chrono::seconds(10)));
  releaser.join();
  lock.unlock_shared();
}

}  // namespace
}  // namespace korvane
