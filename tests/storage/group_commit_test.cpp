// Group commit: short writes that wait for the write mutex together share one
// durable commit. None is acknowledged before the sync of its record, a failed sync
// fails every writer of the group, and a writer that gives up leaves the others'
// work alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "engine/storage/wal.h"
#include "faulty_wal_file.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

// One writer on its own thread: it begins a grouped write access, adds a vertex of
// its label, then waits to be told to commit or to give up, and records how many
// syncs of the log had been asked for when its answer came.
class Writer {
 public:
  Writer(Service& service, std::string label, const testing::Faults& faults)
      : thread_([this, &service, label = std::move(label), &faults] {
          auto access = service.beginWriteAccess(kNoDeadline, WriteCommit::kGrouped);
          if (!access) {
            begun_.set_value();
            answer_.set_value(Result<void>(fail(access.error())));
            return;
          }
          (void)access->graph().addVertex(access->txn(), label);
          begun_.set_value();
          if (!commit_.get_future().get()) {
            access->end();
            answer_.set_value(Result<void>{});
            return;
          }
          auto committed = access->commit();
          syncsAtAnswer_ = faults.syncs;
          answer_.set_value(committed);
        }) {}
  ~Writer() {
    if (thread_.joinable()) thread_.join();
  }

  void waitBegun() { begunFuture_.wait(); }
  void commit() { commit_.set_value(true); }
  void giveUp() { commit_.set_value(false); }
  Result<void> answer() {
    auto result = answerFuture_.get();
    thread_.join();
    return result;
  }
  bool answered() const {
    return answerFuture_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  int syncsAtAnswer() const { return syncsAtAnswer_; }

 private:
  std::promise<void> begun_;
  std::future<void> begunFuture_ = begun_.get_future();
  std::promise<bool> commit_;
  std::promise<Result<void>> answer_;
  std::future<Result<void>> answerFuture_ = answer_.get_future();
  int syncsAtAnswer_ = 0;
  std::thread thread_;
};

class GroupCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Registry::init((dir / "data").string(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(made) << errorName(made.error());
    registry = std::move(*made);
    registry->newDatabaseLayout = StorageLayout::kLayoutB;
    registry->openWal = [this](GraphStore& graph, std::string_view folder) -> Result<WalHandle> {
      auto wal = openWalForStore(graph, folder, files);
      if (!wal) return fail(wal.error());
      return WalHandle(wal->release(), [](Wal* w) { delete w; });
    };
    auto opened = registry->initDatabase("db");
    ASSERT_TRUE(opened) << errorName(opened.error());
    service = *opened;
    ASSERT_TRUE(service->graph().hasNestedWrites());
  }

  // Waits until `count` writers wait for the write mutex: they then join the group.
  void waitForWaiters(std::uint32_t count) {
    while (service->writersWaiting() < count) std::this_thread::yield();
  }

  // The labels of the vertices the database holds, sorted.
  std::vector<std::string> labels() {
    std::vector<std::string> found;
    auto access = service->beginReadAccess();
    EXPECT_TRUE(access);
    auto ids = access->graph().vertices(access->txn(), nullptr);
    EXPECT_TRUE(ids);
    for (;;) {
      auto id = (*ids)->next();
      if (!id || !*id) break;
      found.push_back(access->graph().getVertex(access->txn(), **id).value().label);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Three writers in one group: `first` holds the mutex while the second waits; the
  // second merges while the third waits; the third, with nobody behind it, commits
  // the group. Between the second's merge and the third's commit, `beforeLast` runs.
  template <class BeforeLast>
  std::vector<Result<void>> runGroup(std::array<bool, 3> commits, BeforeLast beforeLast) {
    std::vector<std::unique_ptr<Writer>> writers;
    writers.push_back(std::make_unique<Writer>(*service, "a", *files.faults));
    writers[0]->waitBegun();
    writers.push_back(std::make_unique<Writer>(*service, "b", *files.faults));
    waitForWaiters(1);
    commits[0] ? writers[0]->commit() : writers[0]->giveUp();
    writers[1]->waitBegun();
    writers.push_back(std::make_unique<Writer>(*service, "c", *files.faults));
    waitForWaiters(1);
    commits[1] ? writers[1]->commit() : writers[1]->giveUp();
    writers[2]->waitBegun();
    // The third holds the mutex: what merged before it is not acknowledged yet.
    EXPECT_FALSE(commits[0] && writers[0]->answered());
    EXPECT_FALSE(commits[1] && writers[1]->answered());
    beforeLast();
    commits[2] ? writers[2]->commit() : writers[2]->giveUp();
    std::vector<Result<void>> answers;
    for (auto& writer : writers) answers.push_back(writer->answer());
    for (std::size_t i = 0; i < 3; ++i) {
      if (commits[i] && answers[i]) {
        EXPECT_GT(writers[i]->syncsAtAnswer(), syncsBefore);
      }
    }
    return answers;
  }

  korvane::testing::TempDir dir;
  testing::FaultyFileSystem files;
  std::unique_ptr<Registry> registry;
  std::shared_ptr<Service> service;
  int syncsBefore = 0;
};

TEST_F(GroupCommitTest, WritersThatWaitTogetherShareOneSync) {
  syncsBefore = files.faults->syncs;
  auto answers = runGroup({true, true, true}, [] {});
  for (const auto& answer : answers) EXPECT_TRUE(answer) << errorName(answer.error());
  EXPECT_EQ(files.faults->syncs - syncsBefore, 1);
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "c"}));

  // Alone, a writer commits at once with a sync of its own.
  Writer alone(*service, "d", *files.faults);
  alone.commit();
  EXPECT_TRUE(alone.answer());
  EXPECT_EQ(files.faults->syncs - syncsBefore, 2);
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(GroupCommitTest, AFailedSyncFailsEveryWriterOfTheGroup) {
  syncsBefore = files.faults->syncs;
  auto answers = runGroup({true, true, true}, [&] { files.faults->sync = Error::NoSpaceLeft; });
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), Error::NoSpaceLeft);
  }
  EXPECT_TRUE(labels().empty());

  // The database goes on: the next group commits, and so does a reopening.
  files.faults->sync.reset();
  syncsBefore = files.faults->syncs;
  answers = runGroup({true, true, true}, [] {});
  for (const auto& answer : answers) EXPECT_TRUE(answer);
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(GroupCommitTest, AWriterThatGivesUpLeavesTheOthersWork) {
  syncsBefore = files.faults->syncs;
  // The one that gives up in the middle, and then the last one of the line.
  auto answers = runGroup({true, false, true}, [] {});
  for (const auto& answer : answers) EXPECT_TRUE(answer);
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "c"}));
  answers = runGroup({true, true, false}, [] {});
  for (const auto& answer : answers) EXPECT_TRUE(answer);
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "a", "b", "c"}));
  EXPECT_EQ(files.faults->syncs - syncsBefore, 2);

  // What the groups logged is what they committed: the log alone rebuilds the graph
  // elsewhere, without the work of those that gave up.
  const std::uint64_t header = service->wal()->headerLength();
  std::ifstream in(dir / "data" / "db" / "wal.log", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  registry->openWal = nullptr;
  auto copy = registry->initDatabase("copy");
  ASSERT_TRUE(copy) << errorName(copy.error());
  auto applied = applyWalRecords(std::string_view(bytes).substr(header), (*copy)->graph());
  ASSERT_TRUE(applied) << errorName(applied.error());
  service = *copy;
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "a", "b", "c"}));
}

}  // namespace
}  // namespace korvane::storage
