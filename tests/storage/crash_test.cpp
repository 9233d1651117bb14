// Crash safety: a child process commits numbered transactions and reports each one
// after its commit returned; the test kills it with SIGKILL at varied moments, then
// opens the database again (recovery runs) and checks that every reported
// transaction is there and that no transaction is there in part.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "layout_param.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

constexpr std::string_view kDatabase = "db";
constexpr std::uint64_t kRoundStride = 1'000'000;

// Each transaction adds two vertices that both carry its number under an indexed
// key: seeing one without the other means a half-applied transaction. Grouped, four
// threads write through the Service and share their durable commits.
[[noreturn]] void runWriter(const std::string& dataFolder, std::uint64_t firstTx, int reportFd,
                            bool grouped) {
  log::setLevel(log::Level::kError);
  auto registry = Registry::init(dataFolder, 64ull << 20, std::nullopt);
  if (!registry) _exit(2);
  auto service = (*registry)->initDatabase(kDatabase);
  if (!service) _exit(3);
  if (!grouped) {
    GraphStore& graph = (*service)->graph();
    for (std::uint64_t tx = firstTx; tx < firstTx + kRoundStride; ++tx) {
      auto txn = graph.beginWrite();
      if (!txn) _exit(4);
      const PropertyValue number = PropertyValue::ofInteger(static_cast<std::int64_t>(tx));
      for (int i = 0; i < 2; ++i) {
        auto id = graph.addVertex(*txn, "t");
        if (!id || !graph.setProperty(*txn, *id, "tx", number)) _exit(5);
      }
      if (!graph.commit(*txn)) _exit(6);
      if (::write(reportFd, &tx, sizeof tx) != static_cast<ssize_t>(sizeof tx)) _exit(7);
    }
    _exit(0);
  }
  std::atomic<std::uint64_t> next{firstTx};
  auto write = [&] {
    for (;;) {
      auto access = (*service)->beginWriteAccess(kNoDeadline, WriteCommit::kGrouped);
      if (!access) _exit(4);
      const std::uint64_t tx = next.fetch_add(1);
      if (tx >= firstTx + kRoundStride) _exit(0);
      const PropertyValue number = PropertyValue::ofInteger(static_cast<std::int64_t>(tx));
      for (int i = 0; i < 2; ++i) {
        auto id = access->graph().addVertex(access->txn(), "t");
        if (!id || !access->graph().setProperty(access->txn(), *id, "tx", number)) _exit(5);
      }
      if (!access->commit()) _exit(6);
      if (::write(reportFd, &tx, sizeof tx) != static_cast<ssize_t>(sizeof tx)) _exit(7);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(write);
  for (auto& thread : threads) thread.join();
  _exit(0);
}

// Rounds of kill and recovery: KORVANE_CRASH_ROUNDS when set (a longer run by hand),
// else `fallback`.
int rounds(int fallback) {
  const char* text = std::getenv("KORVANE_CRASH_ROUNDS");
  const int given = text != nullptr ? std::atoi(text) : 0;
  return given > 0 ? given : fallback;
}

class CrashTest : public ::testing::TestWithParam<StorageLayout> {
 protected:
  // Recovery lines of the many reopens are not what this test reads.
  void SetUp() override {
    oldLevel = log::level();
    log::setLevel(log::Level::kError);
  }
  void TearDown() override { log::setLevel(oldLevel); }

  std::string dataFolder() const { return dir.str(); }

  // Opens the database (running recovery) and checks it against what was reported.
  void verify(const std::set<std::uint64_t>& reported, int round) {
    SCOPED_TRACE(round);
    auto registry = Registry::init(dataFolder(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(registry);
    auto service = (*registry)->initDatabase(kDatabase);
    ASSERT_TRUE(service) << errorName(service.error());
    GraphStore& graph = (*service)->graph();
    EXPECT_EQ(graph.layout(), GetParam());
    auto txn = graph.beginRead();
    ASSERT_TRUE(txn);
    std::map<std::int64_t, std::vector<std::uint64_t>> byTx;
    {
      auto vertices = graph.vertices(*txn, nullptr);
      ASSERT_TRUE(vertices);
      for (;;) {
        auto next = (*vertices)->next();
        ASSERT_TRUE(next) << errorName(next.error());
        if (!*next) break;
        auto value = graph.getVertexProperty(*txn, **next, "tx");
        ASSERT_TRUE(value);
        ASSERT_TRUE(*value) << "a vertex without its number";
        byTx[(*value)->asInt()].push_back(**next);
      }
    }
    for (const auto& [tx, ids] : byTx) EXPECT_EQ(ids.size(), 2u) << "transaction " << tx;
    for (std::uint64_t tx : reported) {
      EXPECT_TRUE(byTx.contains(static_cast<std::int64_t>(tx))) << "lost transaction " << tx;
    }
    // The index rows committed with their vertices.
    for (const auto& [tx, ids] : byTx) {
      auto found = graph.findVerticesByProperty(*txn, "tx", PredicateKind::kEq,
                                                PropertyValue::ofInteger(tx), nullptr, nullptr);
      ASSERT_TRUE(found) << errorName(found.error());
      std::vector<std::uint64_t> indexed;
      for (auto next = (*found)->next(); next && *next; next = (*found)->next()) {
        indexed.push_back(**next);
      }
      EXPECT_EQ(indexed, ids) << "transaction " << tx;
    }
    graph.abort(*txn);
    totalTransactions = byTx.size();
  }

  // Kills a writer `roundCount` times at varied moments, checking the database after
  // each.
  void killRounds(bool grouped, int roundCount);

  korvane::testing::TempDir dir;
  log::Level oldLevel = log::Level::kInfo;
  std::size_t totalTransactions = 0;
};

void CrashTest::killRounds(bool grouped, int roundCount) {
  {
    auto registry = Registry::init(dataFolder(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(registry);
    (*registry)->newDatabaseLayout = GetParam();
    auto service = (*registry)->initDatabase(kDatabase);
    ASSERT_TRUE(service);
    ASSERT_EQ((*service)->graph().layout(), GetParam());
    GraphStore& graph = (*service)->graph();
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn);
    ASSERT_TRUE(graph.registerIndex(*txn, "vertex", "", "tx"));
    ASSERT_TRUE(graph.commit(*txn));
  }

  std::set<std::uint64_t> reported;
  for (int round = 0; round < roundCount; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      runWriter(dataFolder(), static_cast<std::uint64_t>(round + 1) * kRoundStride, fds[1],
                grouped);
    }
    ::close(fds[1]);

    // Vary the moment: some rounds die while opening (recovery included), others
    // after a few commits, at an offset inside the next one.
    const int commitsBeforeKill = round % 3 == 0 ? 0 : round % 7 + 1;
    const std::int64_t extraMicros = (round * 7919) % 3000;
    const std::int64_t deadline = monotonicMillis() + 2000;
    int seen = 0;
    bool childEnded = false;
    while (seen < commitsBeforeKill && monotonicMillis() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      std::uint64_t tx = 0;
      const ssize_t n = ::read(fds[0], &tx, sizeof tx);
      if (n <= 0) {
        childEnded = true;
        break;
      }
      ASSERT_EQ(n, static_cast<ssize_t>(sizeof tx));
      reported.insert(tx);
      ++seen;
    }
    ::usleep(static_cast<useconds_t>(extraMicros));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(childEnded);
    if (WIFEXITED(status)) ADD_FAILURE() << "writer exited with " << WEXITSTATUS(status);
    // Reports written before the kill are commits too.
    for (;;) {
      std::uint64_t tx = 0;
      const ssize_t n = ::read(fds[0], &tx, sizeof tx);
      if (n <= 0) break;
      ASSERT_EQ(n, static_cast<ssize_t>(sizeof tx));
      reported.insert(tx);
    }
    ::close(fds[0]);
    verify(reported, round);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(reported.size(), static_cast<std::size_t>(roundCount) * 5 / 6);
  EXPECT_GE(totalTransactions, reported.size());
}

TEST_P(CrashTest, KilledWritersLoseNothingReportedAndLeaveNoHalfTransaction) {
  killRounds(/*grouped=*/false, rounds(24));
}

TEST_P(CrashTest, KilledGroupedWritersLoseNothingReportedAndLeaveNoHalfTransaction) {
  killRounds(/*grouped=*/true, rounds(12));
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrashTest, testing::bothLayouts(), testing::layoutName);

}  // namespace
}  // namespace korvane::storage

namespace korvane::storage {
namespace {

// LMDB's meta pages are the first two pages of data.mdb; the transaction id of each
// lies 144 bytes into it (page header, magic, version, address, map size, two table
// records, last page).
constexpr std::size_t kMetaTxnIdOffset = 144;

std::string readPrefix(const std::string& path, std::size_t bytes) {
  std::string out(bytes, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::pread(fd, out.data(), bytes, 0), static_cast<ssize_t>(bytes));
  ::close(fd);
  return out;
}

void writePrefix(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::uint64_t newestMetaTxn(const std::string& metas, std::size_t pageSize) {
  std::uint64_t newest = 0;
  for (std::size_t page = 0; page < 2; ++page) {
    std::uint64_t id = 0;
    std::memcpy(&id, metas.data() + page * pageSize + kMetaTxnIdOffset, sizeof id);
    newest = std::max(newest, id);
  }
  return newest;
}

// The numbers under "n" of every vertex, in id order.
std::vector<std::int64_t> numbers(const std::string& dataFolder) {
  auto registry = Registry::init(dataFolder, 64ull << 20, std::nullopt);
  EXPECT_TRUE(registry);
  if (!registry) return {};
  auto service = (*registry)->initDatabase(kDatabase);
  EXPECT_TRUE(service);
  if (!service) return {};
  GraphStore& graph = (*service)->graph();
  auto txn = graph.beginRead();
  EXPECT_TRUE(txn);
  std::vector<std::int64_t> out;
  auto vertices = graph.vertices(*txn, nullptr);
  for (auto next = (*vertices)->next(); next && *next; next = (*vertices)->next()) {
    auto value = graph.getVertexProperty(*txn, **next, "n");
    if (value && *value) out.push_back((*value)->asInt());
  }
  graph.abort(*txn);
  return out;
}

// While the log is attached, LMDB leaves the sync of a commit's meta page to the next
// commit, so a power failure may lose the meta page of the last commit: LMDB then
// opens at the commit before it. The commit's record, synced in the log before LMDB
// committed, brings it back. The loss is made by hand: the meta pages as they stood
// before the last commit are written back over the file.
TEST(LostMetaPageTest, TheLastCommitComesBackFromTheLog) {
  korvane::testing::TempDir dir;
  const std::string data = dir.str() + "/data";
  const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string dataFile;
  std::string before;
  std::string after;
  {
    auto registry = Registry::init(data, 64ull << 20, std::nullopt);
    ASSERT_TRUE(registry);
    auto service = (*registry)->initDatabase(kDatabase);
    ASSERT_TRUE(service) << errorName(service.error());
    GraphStore& graph = (*service)->graph();
    ASSERT_EQ(graph.layout(), StorageLayout::kLayoutB);
    dataFile = std::string(graph.path()) + "/data.mdb";
    auto commitNumber = [&](std::int64_t n) {
      auto txn = graph.beginWrite();
      ASSERT_TRUE(txn);
      auto id = graph.addVertex(*txn, "t");
      ASSERT_TRUE(id);
      ASSERT_TRUE(graph.setProperty(*txn, *id, "n", PropertyValue::ofInteger(n)));
      ASSERT_TRUE(graph.commit(*txn));
    };
    commitNumber(1);
    before = readPrefix(dataFile, 2 * pageSize);
    commitNumber(2);
    after = readPrefix(dataFile, 2 * pageSize);
  }
  // Exactly one commit lies between the two: undoing its meta page undoes only it.
  ASSERT_EQ(newestMetaTxn(after, pageSize), newestMetaTxn(before, pageSize) + 1);
  writePrefix(dataFile, before);

  // Without the log, LMDB alone has lost the commit ...
  const std::string withoutLog = dir.str() + "/without_log";
  std::filesystem::copy(data, withoutLog, std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(withoutLog)) {
    if (entry.path().filename() == "wal.log") std::filesystem::remove(entry.path());
  }
  EXPECT_EQ(numbers(withoutLog), (std::vector<std::int64_t>{1}));
  // ... and with it, nothing is lost.
  EXPECT_EQ(numbers(data), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace korvane::storage
