// The LMDB environment both layouts stand on: begins that meet a stale or a full
// reader table, the transaction count that guards a resize, the names a closed
// environment answers with, and the same answers through each layout's store.

#include "engine/storage/lmdb_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/wal.h"
#include "engine/storage/wal_format.h"
#include "layout_param.h"
#include "support/allocation_failures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;

// A begin that answers `code` for its first `failures` calls, then LMDB's own.
std::atomic<int> beginCalls{0};
std::atomic<int> failuresLeft{0};
std::atomic<int> failCode{0};
int scriptedBegin(MDB_env* env, MDB_txn* parent, unsigned flags, MDB_txn** txn) {
  ++beginCalls;
  if (failuresLeft.fetch_sub(1) > 0) return failCode.load();
  return mdb_txn_begin(env, parent, flags, txn);
}

class LmdbEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(open(64)); }
  void TearDown() override { env.setTxnBeginForTesting(nullptr); }

  // Each open takes a new folder: LMDB keeps the reader table size of an existing
  // lock file.
  Result<void> open(unsigned readers, std::optional<std::size_t> pooledReads = {}) {
    folder = dir / ("env" + std::to_string(++opened));
    fs::create_directories(folder);
    EnvironmentSettings settings;
    settings.folder = folder.string();
    settings.mapSize = 16ull << 20;
    settings.maxTables = 4;
    settings.maxReaders = readers;
    settings.pooledReads = pooledReads;
    return env.open(settings);
  }

  void script(int failures, int code) {
    beginCalls = 0;
    failuresLeft = failures;
    failCode = code;
    env.setTxnBeginForTesting(&scriptedBegin);
  }

  korvane::testing::TempDir dir;
  fs::path folder;
  int opened = 0;
  LmdbEnvironment env;
};

TEST_F(LmdbEnvironmentTest, BeginsMeetingAStaleOrFullReaderTable) {
  // Every read here begins afresh rather than renewing the one before it.
  ASSERT_TRUE(open(64, /*pooledReads=*/0));
  struct Case {
    const char* name;
    unsigned flags;
    int failures;
    int code;
    bool begun;
    int calls;
    std::size_t staleWarnings;
  };
  const Case cases[] = {
      // A stale slot is cleared and the begin tried exactly once more.
      {"stale slot once", MDB_RDONLY, 1, MDB_BAD_RSLOT, true, 2, 1},
      {"stale slot twice", 0, 2, MDB_BAD_RSLOT, false, 2, 1},
      // A read waits for a slot while the table is full; a write holds no reader
      // slot, so a full table is no reason for it to wait.
      {"full table, read", MDB_RDONLY, 3, MDB_READERS_FULL, true, 4, 0},
      {"full table, write", 0, 3, MDB_READERS_FULL, false, 1, 0},
      {"other failure", MDB_RDONLY, 1, EINVAL, false, 1, 0},
  };
  for (const Case& c : cases) {
    korvane::testing::LogCapture logs;
    script(c.failures, c.code);
    auto txn = env.begin(c.flags);
    EXPECT_EQ(txn.has_value(), c.begun) << c.name;
    EXPECT_EQ(beginCalls.load(), c.calls) << c.name;
    EXPECT_EQ(logs.count("ran reader_check"), c.staleWarnings) << c.name;
    if (txn) {
      EXPECT_EQ(env.openTransactions(), 1u) << c.name;
      env.abort(*txn);
    } else {
      EXPECT_EQ(txn.error(), Error::LmdbTxnBeginFailed) << c.name;
      EXPECT_TRUE(logs.contains("mdb_txn_begin failed: rc=" + std::to_string(c.code))) << c.name;
    }
    EXPECT_EQ(env.openTransactions(), 0u) << c.name;
  }
}

// With every reader slot held, a read begin waits a bounded time and fails; a slot
// that frees while a reader waits lets it in.
TEST_F(LmdbEnvironmentTest, AFullReaderTableIsWaitedForABoundedTime) {
  ASSERT_TRUE(open(2));
  std::vector<MDB_txn*> held;
  for (int i = 0; i < 2; ++i) held.push_back(env.begin(MDB_RDONLY).value());

  const auto start = std::chrono::steady_clock::now();
  auto refused = env.begin(MDB_RDONLY);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::LmdbTxnBeginFailed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kReaderSlotWait);
  // A write needs no reader slot.
  auto writer = env.begin(0);
  ASSERT_TRUE(writer);
  env.abort(*writer);

  std::atomic<bool> waiting{false};
  Result<MDB_txn*> late = fail(Error::Unexpected);
  std::thread reader([&] {
    waiting = true;
    late = env.begin(MDB_RDONLY);
  });
  while (!waiting.load()) std::this_thread::yield();
  env.abort(held.back());
  held.pop_back();
  reader.join();
  ASSERT_TRUE(late) << errorName(late.error());
  env.abort(*late);
  for (MDB_txn* txn : held) env.abort(txn);
  EXPECT_EQ(env.openTransactions(), 0u);
}

TEST_F(LmdbEnvironmentTest, TheMapIsOnlyResizedWithNoTransactionOpen) {
  auto reader = env.begin(MDB_RDONLY);
  ASSERT_TRUE(reader);
  {
    EnvTxn writer(env);
    ASSERT_TRUE(writer.begin(/*readOnly=*/false));
    EXPECT_EQ(env.openTransactions(), 2u);
    EXPECT_EQ(env.resize(32ull << 20).error(), Error::TransactionsStillOpen);
  }  // aborted
  EXPECT_EQ(env.resize(32ull << 20).error(), Error::TransactionsStillOpen);
  ASSERT_TRUE(env.commit(*reader));
  {
    EnvTxn writer(env);
    ASSERT_TRUE(writer.begin(/*readOnly=*/false));
    ASSERT_TRUE(writer.commit());
  }
  EXPECT_EQ(env.openTransactions(), 0u);
  ASSERT_TRUE(env.resize(32ull << 20));
  EXPECT_EQ(env.mapSize(), 32ull << 20);
}

TEST_F(LmdbEnvironmentTest, AClosedEnvironmentAnswersWithItsNames) {
  env.close();
  env.close();
  EXPECT_FALSE(env.isOpen());
  EXPECT_EQ(env.begin(MDB_RDONLY).error(), Error::EnvClosed);
  EXPECT_EQ(env.begin(0).error(), Error::EnvClosed);
  EXPECT_EQ(env.compactCopy((dir / "copy").string()).error(), Error::EnvClosed);
  EXPECT_EQ(env.sync().error(), Error::EnvClosed);
  EXPECT_EQ(env.resize(32ull << 20).error(), Error::LmdbEnvNotOpen);
  EXPECT_EQ(env.readerSlots(), 0u);
  env.readerCheck();
  EXPECT_TRUE(open(8));
  EXPECT_EQ(env.readerSlots(), 8u);
}

TEST_F(LmdbEnvironmentTest, FilesItCreatesAreTheOwnersAlone) {
  for (const char* file : {"data.mdb", "lock.mdb"}) {
    EXPECT_EQ(
        fs::status(folder / file).permissions() & (fs::perms::group_all | fs::perms::others_all),
        fs::perms::none)
        << file;
  }
}

// The same environment under each layout's store: no operation of the store leaves a
// transaction counted, a resize waits for the caller's, and a closed store answers
// with the same names on both layouts.
class LayoutEnvironmentTest : public ::testing::TestWithParam<StorageLayout> {
 protected:
  void SetUp() override {
    OpenOptions options;
    options.folder = (dir / "db").string();
    options.mapSize = 64ull << 20;
    if (GetParam() == StorageLayout::kLayoutA) {
      auto opened = layout_a::LayoutAStore::open(options);
      ASSERT_TRUE(opened) << errorName(opened.error());
      environment = &(*opened)->environment();
      store = std::move(*opened);
    } else {
      auto opened = layout_b::LayoutBStore::open(options);
      ASSERT_TRUE(opened) << errorName(opened.error());
      environment = &(*opened)->environment();
      store = std::move(*opened);
    }
  }

  korvane::testing::TempDir dir;
  std::unique_ptr<StorageBackend> store;
  LmdbEnvironment* environment = nullptr;
};

TEST_P(LayoutEnvironmentTest, StoreOperationsEndTheirTransactions) {
  GraphStore& graph = store->graph();
  auto reader = graph.beginRead();
  ASSERT_TRUE(reader);
  EXPECT_EQ(graph.resizeMap(128ull << 20).error(), Error::TransactionsStillOpen);
  ASSERT_TRUE(graph.commit(*reader));

  auto writer = graph.beginWrite();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(graph.addVertex(*writer, "person"));
  ASSERT_TRUE(graph.commit(*writer));
  writer = graph.beginWrite();
  ASSERT_TRUE(writer);
  graph.abort(*writer);

  ASSERT_TRUE(store->addUser("ada", "secret", 1));
  EXPECT_TRUE(store->hasUsers().value());
  EXPECT_TRUE(store->verifyUser("ada", "secret").value());
  EXPECT_EQ(store->listUsers().value().size(), 1u);
  EXPECT_TRUE(store->deleteUser("ada").value());
  EXPECT_TRUE(store->listLabels());
  EXPECT_TRUE(store->listIndexes());
  EXPECT_TRUE(graph.walAppliedTxId());
  std::string bad;
  appendWalPutInstruction(bad, 200, "k", "v");
  EXPECT_EQ(graph.applyWalTransaction(1, bad, 1).error(), Error::MalformedWalRecord);

  EXPECT_EQ(environment->openTransactions(), 0u);
  ASSERT_TRUE(graph.resizeMap(128ull << 20));
  EXPECT_EQ(environment->mapSize(), 128ull << 20);
}

TEST_P(LayoutEnvironmentTest, AClosedStoreAnswersTheSameOnBothLayouts) {
  GraphStore& graph = store->graph();
  graph.deinit();
  graph.deinit();
  EXPECT_EQ(graph.beginRead().error(), Error::EnvClosed);
  EXPECT_EQ(graph.beginWrite().error(), Error::EnvClosed);
  EXPECT_EQ(graph.walAppliedTxId().error(), Error::EnvClosed);
  EXPECT_EQ(store->hasUsers().error(), Error::EnvClosed);
  EXPECT_EQ(graph.compactCopy((dir / "copy").string()).error(), Error::EnvClosed);
  EXPECT_EQ(graph.resizeMap(128ull << 20).error(), Error::LmdbEnvNotOpen);
}

// A logged commit whose allocation fails, wherever it fails, leaves no transaction
// open (the next writer would wait for LMDB's writer lock for ever) and no id used:
// the commit that gets through takes the log's first id.
TEST_P(LayoutEnvironmentTest, ALoggedCommitThatRunsOutOfMemoryEndsItsTransaction) {
  if (!korvane::testing::allocationFailuresAvailable()) GTEST_SKIP() << "operator new is not ours";
  GraphStore& graph = store->graph();
  auto wal = openWalForStore(graph, (dir / "db").string());
  ASSERT_TRUE(wal) << errorName(wal.error());
  graph.attachWal(wal->get());
  for (std::uint64_t allocation = 1;; ++allocation) {
    ASSERT_LT(allocation, 1000u) << "the commit never got through";
    auto writer = graph.beginWrite();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(graph.addVertex(*writer, "person"));
    korvane::testing::failAllocation(allocation);
    Result<void> committed = fail(Error::Unexpected);
    try {
      committed = graph.commit(*writer);
    } catch (const std::bad_alloc&) {
    }
    const bool failed = korvane::testing::allocationFailed();
    ASSERT_EQ(environment->openTransactions(), 0u) << "allocation " << allocation;
    if (!failed || committed) {
      ASSERT_TRUE(committed) << errorName(committed.error());
      break;
    }
    EXPECT_EQ(graph.walAppliedTxId().value(), 0u) << "allocation " << allocation;
  }
  EXPECT_EQ(graph.walAppliedTxId().value(), 1u);
  graph.attachWal(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutEnvironmentTest, testing::bothLayouts(),
                         testing::layoutName);

}  // namespace
}  // namespace korvane::storage
