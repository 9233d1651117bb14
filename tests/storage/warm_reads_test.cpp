// Read transactions kept reset between reads and renewed for the next: a renewed
// read sees what was committed before it, never a torn write, and never the snapshot
// of its previous life; the pool stays within its room, gives its reader slots back
// for a resize, and a forked child leaves its parent's transactions alone.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/lmdb_environment.h"
#include "layout_param.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;

class PooledReadsTest : public ::testing::Test {
 protected:
  void SetUp() override { open(16); }

  void open(unsigned readers) {
    env.close();
    const fs::path folder = dir / ("env" + std::to_string(++opened));
    fs::create_directories(folder);
    EnvironmentSettings settings;
    settings.folder = folder.string();
    settings.mapSize = 16ull << 20;
    settings.maxTables = 4;
    settings.maxReaders = readers;
    ASSERT_TRUE(env.open(settings));
    MDB_txn* txn = env.begin(0).value();
    ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &dbi), MDB_SUCCESS);
    ASSERT_TRUE(env.commit(txn));
  }

  // Stores `value` under each of `keys` in one write transaction.
  void write(std::initializer_list<const char*> keys, std::uint64_t value) {
    MDB_txn* txn = env.begin(0).value();
    for (const char* key : keys) {
      MDB_val k{std::strlen(key), const_cast<char*>(key)};
      MDB_val v{sizeof value, &value};
      ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), MDB_SUCCESS);
    }
    ASSERT_TRUE(env.commit(txn));
  }

  // The value under `key` in `txn`; 0 when there is none.
  std::uint64_t read(MDB_txn* txn, const char* key) {
    MDB_val k{std::strlen(key), const_cast<char*>(key)};
    MDB_val v{};
    if (mdb_get(txn, dbi, &k, &v) != MDB_SUCCESS) return 0;
    std::uint64_t value = 0;
    std::memcpy(&value, v.mv_data, sizeof value);
    return value;
  }

  korvane::testing::TempDir dir;
  int opened = 0;
  LmdbEnvironment env;
  MDB_dbi dbi = 0;
};

// The same transaction handle comes back, so the read after each commit ran on a
// renewed transaction, whichever way its previous life ended.
TEST_F(PooledReadsTest, ARenewedReadSeesEveryEarlierCommit) {
  MDB_txn* first = env.begin(MDB_RDONLY).value();
  EXPECT_EQ(read(first, "k"), 0u);
  env.abort(first);
  EXPECT_EQ(env.pooledReads(), 1u);
  for (std::uint64_t value = 1; value <= 3; ++value) {
    write({"k"}, value);
    MDB_txn* txn = env.begin(MDB_RDONLY).value();
    EXPECT_EQ(txn, first);
    EXPECT_EQ(env.pooledReads(), 0u);
    EXPECT_EQ(read(txn, "k"), value);
    // A read ends through commit as often as through abort.
    if (value % 2 == 0) {
      ASSERT_TRUE(env.commit(txn));
    } else {
      env.abort(txn);
    }
    EXPECT_EQ(env.openTransactions(), 0u);
  }
}

// A pooled read ended while a writer is open does not end the writer, and the
// writer's commit is not mistaken for a read's.
TEST_F(PooledReadsTest, AReadEndedBesideAnOpenWriterLeavesTheWriterAlone) {
  env.abort(env.begin(MDB_RDONLY).value());
  MDB_txn* writer = env.begin(0).value();
  MDB_txn* reader = env.begin(MDB_RDONLY).value();
  ASSERT_TRUE(env.commit(reader));
  std::uint64_t value = 7;
  MDB_val k{1, const_cast<char*>("k")};
  MDB_val v{sizeof value, &value};
  ASSERT_EQ(mdb_put(writer, dbi, &k, &v, 0), MDB_SUCCESS);
  ASSERT_TRUE(env.commit(writer));
  MDB_txn* after = env.begin(MDB_RDONLY).value();
  EXPECT_EQ(read(after, "k"), 7u);
  env.abort(after);
  EXPECT_EQ(env.openTransactions(), 0u);
}

// Readers on many threads, each reusing its transaction, while a writer commits the
// same number under two keys at once: a read sees both keys equal (one snapshot), never
// an older number than its thread's previous read, and, once told the last commit is
// in, that last number.
TEST_F(PooledReadsTest, ConcurrentReadsSeeWholeSnapshotsThatOnlyMoveForward) {
  constexpr std::uint64_t kCommits = 1000;
  constexpr int kReaders = 8;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, backwards{0}, stale{0}, failed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      std::uint64_t last = 0;
      bool finalRead = false;
      while (!finalRead) {
        finalRead = done.load();
        auto txn = env.begin(MDB_RDONLY);
        if (!txn) {
          ++failed;
          return;
        }
        const std::uint64_t a = read(*txn, "a");
        const std::uint64_t b = read(*txn, "b");
        env.abort(*txn);
        if (a != b) ++torn;
        if (a < last) ++backwards;
        if (finalRead && a != kCommits) ++stale;
        last = a;
      }
    });
  }
  for (std::uint64_t i = 1; i <= kCommits; ++i) write({"a", "b"}, i);
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(env.openTransactions(), 0u);
  EXPECT_LE(env.pooledReads(), 8u);
}

// Half of 16 reader slots at most stay pooled; the rest of the reads are aborted and
// their slots free, so the whole table can be begun again.
TEST_F(PooledReadsTest, ThePoolKeepsNoMoreThanItsRoom) {
  for (int round = 0; round < 2; ++round) {
    std::vector<MDB_txn*> held;
    for (int i = 0; i < 16; ++i) {
      auto txn = env.begin(MDB_RDONLY);
      ASSERT_TRUE(txn) << "round " << round << " read " << i;
      held.push_back(*txn);
    }
    for (MDB_txn* txn : held) env.abort(txn);
    EXPECT_LE(env.pooledReads(), 8u);
    EXPECT_GT(env.pooledReads(), 0u);
  }
}

// A resize needs no transaction of this process on the map, kept ones included: they
// are handed back first and the reads after it see the data on the new map.
TEST_F(PooledReadsTest, AResizeHandsBackPooledReads) {
  write({"k"}, 5);
  env.abort(env.begin(MDB_RDONLY).value());
  ASSERT_EQ(env.pooledReads(), 1u);
  ASSERT_TRUE(env.resize(64ull << 20));
  EXPECT_EQ(env.pooledReads(), 0u);
  MDB_txn* txn = env.begin(MDB_RDONLY).value();
  EXPECT_EQ(read(txn, "k"), 5u);
  env.abort(txn);
  write({"k"}, 6);
  txn = env.begin(MDB_RDONLY).value();
  EXPECT_EQ(read(txn, "k"), 6u);
  env.abort(txn);
}

// A forked child begins its own read rather than renewing its parent's, and leaves
// the parent's slot in place: the parent renews it afterwards.
TEST_F(PooledReadsTest, AForkedChildLeavesItsParentsReadsAlone) {
  write({"k"}, 9);
  MDB_txn* parents = env.begin(MDB_RDONLY).value();
  env.abort(parents);
  ASSERT_EQ(env.pooledReads(), 1u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto txn = env.begin(MDB_RDONLY);
    if (!txn) _exit(2);
    if (*txn == parents) _exit(3);
    // Ended into no pool: the child's own read is aborted.
    env.abort(*txn);
    if (env.pooledReads() != 1) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  MDB_txn* txn = env.begin(MDB_RDONLY).value();
  EXPECT_EQ(txn, parents);
  EXPECT_EQ(read(txn, "k"), 9u);
  env.abort(txn);
}

// Through each layout's store: a read on another thread, on a transaction that
// served an earlier read, finds the vertex committed after that read.
class PooledStoreReadsTest : public ::testing::TestWithParam<StorageLayout> {};

TEST_P(PooledStoreReadsTest, AVertexCommittedIsFoundByTheNextReadOnAnyThread) {
  korvane::testing::TempDir dir;
  OpenOptions options;
  options.folder = (dir / "db").string();
  options.mapSize = 64ull << 20;
  std::unique_ptr<StorageBackend> store;
  if (GetParam() == StorageLayout::kLayoutA) {
    store = std::move(layout_a::LayoutAStore::open(options).value());
  } else {
    store = std::move(layout_b::LayoutBStore::open(options).value());
  }
  GraphStore& graph = store->graph();
  for (int round = 0; round < 3; ++round) {
    auto writer = graph.beginWrite();
    ASSERT_TRUE(writer);
    auto id = graph.addVertex(*writer, "person");
    ASSERT_TRUE(id);
    ASSERT_TRUE(graph.commit(*writer));
    Result<bool> found = fail(Error::Unexpected);
    std::thread reader([&] {
      auto txn = graph.beginRead();
      if (!txn) return;
      found = graph.vertexExists(*txn, *id);
      graph.abort(*txn);
    });
    reader.join();
    ASSERT_TRUE(found) << errorName(found.error());
    EXPECT_TRUE(*found) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, PooledStoreReadsTest, testing::bothLayouts(),
                         testing::layoutName);

}  // namespace
}  // namespace korvane::storage
