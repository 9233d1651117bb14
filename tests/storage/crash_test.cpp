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

#include <chrono>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/log.h"
#include "engine/storage/registry.h"
#include "layout_param.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

constexpr std::string_view kDatabase = "db";
constexpr std::uint64_t kRoundStride = 1'000'000;

// Each transaction adds two vertices that both carry its number under an indexed
// key: seeing one without the other means a half-applied transaction.
[[noreturn]] void runWriter(const std::string& dataFolder, std::uint64_t firstTx, int reportFd) {
  log::setLevel(log::Level::kError);
  auto registry = Registry::init(dataFolder, 64ull << 20, std::nullopt);
  if (!registry) _exit(2);
  auto service = (*registry)->initDatabase(kDatabase);
  if (!service) _exit(3);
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

  korvane::testing::TempDir dir;
  log::Level oldLevel = log::Level::kInfo;
  std::size_t totalTransactions = 0;
};

TEST_P(CrashTest, KilledWritersLoseNothingReportedAndLeaveNoHalfTransaction) {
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
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      runWriter(dataFolder(), static_cast<std::uint64_t>(round + 1) * kRoundStride, fds[1]);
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
  EXPECT_GE(reported.size(), 20u);
  EXPECT_GE(totalTransactions, reported.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrashTest, testing::bothLayouts(), testing::layoutName);

}  // namespace
}  // namespace korvane::storage
