// Two processes writing one database through its log, as a server and an
// administration import beside it do: one commits a vertex per transaction, the
// other batches of vertices. Each reports a transaction on a pipe once its commit
// returned. Every round kills one of them with SIGKILL after a known number of
// reports, lets the other write on, starts a replacement (whose open recovers the log
// beside the live writer), then kills both; the database, opened again, must hold
// every reported transaction whole, and each writer's head vertex at least its last
// reported number (no older record replayed over newer data).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "engine/storage/registry.h"
#include "layout_param.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

constexpr std::string_view kDatabase = "db";
constexpr std::uint64_t kRoundStride = 1'000'000;
constexpr std::uint64_t kRoleStride = 500'000;
constexpr std::uint64_t kSpawnStride = 100'000;
constexpr int kRounds = 50;

// The single-vertex writer stands for the server, the batch writer for an import.
enum Role : int { kSingle = 0, kBatch = 1 };
constexpr int kVerticesPerTransaction[] = {1, 40};

int roleOf(std::uint64_t number) { return static_cast<int>((number % kRoundStride) / kRoleStride); }

// Each transaction adds its vertices, all carrying its number, and sets the number
// on the writer's head vertex.
[[noreturn]] void runWriter(const std::string& dataFolder, int role, std::uint64_t head,
                            std::uint64_t firstNumber, int reportFd) {
  log::setLevel(log::Level::kError);
  auto registry = Registry::init(dataFolder, 64ull << 20, std::nullopt);
  if (!registry) _exit(2);
  auto service = (*registry)->initDatabase(kDatabase);
  if (!service) _exit(3);
  GraphStore& graph = (*service)->graph();
  for (std::uint64_t n = firstNumber; n < firstNumber + kSpawnStride; ++n) {
    const PropertyValue number = PropertyValue::ofInteger(static_cast<std::int64_t>(n));
    auto txn = graph.beginWrite();
    if (!txn) _exit(4);
    for (int i = 0; i < kVerticesPerTransaction[role]; ++i) {
      auto id = graph.addVertex(*txn, "t");
      if (!id || !graph.setProperty(*txn, *id, "tx", number)) _exit(5);
    }
    if (!graph.setProperty(*txn, head, "n", number)) _exit(6);
    if (!graph.commit(*txn)) _exit(7);
    if (::write(reportFd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(8);
  }
  _exit(0);
}

// One writer process and the numbers it reported.
struct Writer {
  pid_t pid = -1;
  int reports = -1;
  int role = kSingle;
  std::vector<std::uint64_t> acknowledged;
};

class TwoWriterCrashTest : public ::testing::TestWithParam<StorageLayout> {
 protected:
  void SetUp() override {
    oldLevel = log::level();
    log::setLevel(log::Level::kError);
  }
  void TearDown() override {
    for (Writer* w : {&single, &batch, &replacement}) stop(*w);
    log::setLevel(oldLevel);
  }

  std::string dataFolder() const { return dir.str(); }

  void spawn(Writer& writer, int role, std::uint64_t firstNumber) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      runWriter(dataFolder(), role, heads[role], firstNumber, fds[1]);
    }
    ::close(fds[1]);
    writer = Writer{child, fds[0], role, {}};
  }

  // Reads reports until the writer has made `count` in all; a writer that ends
  // first, or stays silent for the hang guard, fails the test rather than hanging it.
  void waitFor(Writer& writer, std::size_t count) {
    while (writer.acknowledged.size() < count) {
      pollfd p{writer.reports, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(korvane::testing::kHangGuard.count()));
      if (ready < 0 && errno == EINTR) continue;
      ASSERT_EQ(ready, 1) << "writer silent";
      std::uint64_t n = 0;
      const ssize_t got = ::read(writer.reports, &n, sizeof n);
      ASSERT_EQ(got, static_cast<ssize_t>(sizeof n)) << "writer ended early";
      writer.acknowledged.push_back(n);
    }
  }

  // SIGKILL, then the reports it wrote before dying: those were acknowledged too.
  void stop(Writer& writer) {
    if (writer.pid < 0) return;
    ::kill(writer.pid, SIGKILL);
    int status = 0;
    ::waitpid(writer.pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);
    writer.pid = -1;
    for (;;) {
      std::uint64_t n = 0;
      if (::read(writer.reports, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) break;
      writer.acknowledged.push_back(n);
    }
    ::close(writer.reports);
    writer.reports = -1;
    acknowledged.insert(writer.acknowledged.begin(), writer.acknowledged.end());
  }

  // Opens the database alone (recovery runs) and counts what is missing: reported
  // transactions absent, transactions present in part, heads behind their writer.
  void verify(int round) {
    SCOPED_TRACE(round);
    auto registry = Registry::init(dataFolder(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(registry);
    auto service = (*registry)->initDatabase(kDatabase);
    ASSERT_TRUE(service) << errorName(service.error());
    GraphStore& graph = (*service)->graph();
    ASSERT_EQ(graph.layout(), GetParam());
    auto txn = graph.beginRead();
    ASSERT_TRUE(txn);
    std::map<std::uint64_t, int> present;
    {
      auto vertices = graph.vertices(*txn, nullptr);
      ASSERT_TRUE(vertices);
      for (;;) {
        auto next = (*vertices)->next();
        ASSERT_TRUE(next) << errorName(next.error());
        if (!*next) break;
        auto value = graph.getVertexProperty(*txn, **next, "tx");
        ASSERT_TRUE(value);
        if (*value) ++present[static_cast<std::uint64_t>((*value)->asInt())];
      }
    }
    for (const auto& [n, count] : present) {
      EXPECT_EQ(count, kVerticesPerTransaction[roleOf(n)]) << "transaction " << n << " in part";
    }
    for (std::uint64_t n : acknowledged) {
      if (!present.contains(n) && lost.insert(n).second) {
        ADD_FAILURE() << "lost acknowledged transaction " << n;
      }
    }
    for (int role : {kSingle, kBatch}) {
      std::optional<std::uint64_t> last;
      for (std::uint64_t n : acknowledged) {
        if (roleOf(n) == role) last = n;
      }
      if (!last) continue;
      auto value = graph.getVertexProperty(*txn, heads[role], "n");
      ASSERT_TRUE(value);
      ASSERT_TRUE(*value);
      EXPECT_GE(static_cast<std::uint64_t>((*value)->asInt()), *last)
          << "an older transaction was replayed over the head of writer " << role;
    }
    graph.abort(*txn);
  }

  korvane::testing::TempDir dir;
  log::Level oldLevel = log::Level::kInfo;
  std::uint64_t heads[2] = {0, 0};
  Writer single;
  Writer batch;
  Writer replacement;
  std::set<std::uint64_t> acknowledged;  // ordered: a role's numbers rise round by round
  std::set<std::uint64_t> lost;
};

TEST_P(TwoWriterCrashTest, NeitherWriterLosesAnAcknowledgedTransactionWhenTheOtherIsKilled) {
  {
    auto registry = Registry::init(dataFolder(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(registry);
    (*registry)->newDatabaseLayout = GetParam();
    auto service = (*registry)->initDatabase(kDatabase);
    ASSERT_TRUE(service);
    GraphStore& graph = (*service)->graph();
    ASSERT_EQ(graph.layout(), GetParam());
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn);
    for (int role : {kSingle, kBatch}) {
      auto id = graph.addVertex(*txn, "head");
      ASSERT_TRUE(id);
      heads[role] = *id;
      ASSERT_TRUE(graph.setProperty(*txn, *id, "n", PropertyValue::ofInteger(0)));
    }
    ASSERT_TRUE(graph.commit(*txn));
  }

  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t base = static_cast<std::uint64_t>(round + 1) * kRoundStride;
    auto first = [base](int role, int spawn) {
      return base + static_cast<std::uint64_t>(role) * kRoleStride +
             static_cast<std::uint64_t>(spawn) * kSpawnStride;
    };
    // The batch writer opens (and recovers) beside a single writer that is writing.
    spawn(single, kSingle, first(kSingle, 0));
    waitFor(single, 1 + round % 3);
    spawn(batch, kBatch, first(kBatch, 0));
    waitFor(batch, 1 + round % 2);
    waitFor(single, single.acknowledged.size() + 2);

    // Either may die first; the other writes on over whatever the dead one left.
    const bool killSingle = round % 2 == 0;
    Writer& victim = killSingle ? single : batch;
    Writer& survivor = killSingle ? batch : single;
    stop(victim);
    waitFor(survivor, survivor.acknowledged.size() + 2);

    // A restart of the dead one recovers the log while the survivor writes.
    spawn(replacement, victim.role, first(victim.role, 1));
    waitFor(replacement, 1);
    waitFor(survivor, survivor.acknowledged.size() + 1);
    if (round % 4 < 2) {
      stop(survivor);
      stop(replacement);
    } else {
      stop(replacement);
      stop(survivor);
    }
    if (HasFatalFailure()) return;
    verify(round);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(lost.size(), 0u) << "of " << acknowledged.size() << " acknowledged transactions";
}

INSTANTIATE_TEST_SUITE_P(Layouts, TwoWriterCrashTest, testing::bothLayouts(), testing::layoutName);

}  // namespace
}  // namespace korvane::storage
