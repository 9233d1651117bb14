// Group commit: grouped writers that wait beside each other share one durable
// commit. None is acknowledged before the sync of its record, a failed commit fails
// every writer of the group, and a writer whose own work fails leaves the others'.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/commit_group.h"
#include "engine/storage/property_value.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "engine/storage/wal.h"
#include "faulty_wal_file.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

// One grouped writer on its own thread: it begins its access (a follower only when
// its leader hands it the turn), adds a vertex of its label (with a string of
// `payload` bytes, if any), then waits to be told to commit or to give up, and notes
// how many syncs of the log had been asked for when its answer came.
class Writer {
 public:
  Writer(Service& service, std::string label, const testing::Faults& faults,
         Deadline deadline = kNoDeadline, std::size_t payload = 0)
      : thread_([this, &service, label = std::move(label), &faults, deadline, payload] {
          auto access = service.beginWriteAccess(deadline, WriteCommit::kGrouped);
          if (!access) {
            begun_.set_value();
            answer_.set_value(Result<void>(fail(access.error())));
            return;
          }
          auto added = access->graph().addVertex(access->txn(), label);
          if (added && payload > 0) {
            auto set =
                access->graph().setProperty(access->txn(), *added, "payload",
                                            PropertyValue::ofString(std::string(payload, 'x')));
            if (!set) added = fail(set.error());
          }
          begun_.set_value();
          if (!added || !go_.get_future().get()) {
            access->end();
            answer_.set_value(Result<void>{});
            return;
          }
          auto committed = access->commit();
          syncsAtAnswer_ = faults.syncs;
          answer_.set_value(committed);
        }) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    if (thread_.joinable()) thread_.join();
  }

  void waitBegun() { begunFuture_.wait(); }
  bool begun() const {
    return begunFuture_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  void commit() { go_.set_value(true); }
  void giveUp() { go_.set_value(false); }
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
  std::shared_future<void> begunFuture_ = begun_.get_future().share();
  std::promise<bool> go_;
  std::promise<Result<void>> answer_;
  std::future<Result<void>> answerFuture_ = answer_.get_future();
  std::atomic<int> syncsAtAnswer_ = 0;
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

  void waitInLine(std::uint32_t count) {
    while (service->writersInLine() < count) std::this_thread::yield();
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

  // One group of three: "a" leads, "b" and "c" line up behind it while it runs. Each
  // commits or gives up as `commits` says; `beforeLast` runs while "c" holds the turn,
  // after the others merged and before anything is synced.
  template <class BeforeLast>
  std::vector<Result<void>> runGroup(std::array<bool, 3> commits, BeforeLast beforeLast) {
    syncsBefore = files.faults->syncs;
    std::vector<std::unique_ptr<Writer>> writers;
    writers.push_back(std::make_unique<Writer>(*service, "a", *files.faults));
    writers[0]->waitBegun();
    writers.push_back(std::make_unique<Writer>(*service, "b", *files.faults));
    waitInLine(1);
    writers.push_back(std::make_unique<Writer>(*service, "c", *files.faults));
    waitInLine(2);
    EXPECT_FALSE(writers[1]->begun());
    commits[0] ? writers[0]->commit() : writers[0]->giveUp();
    for (std::size_t i = 1; i < 3; ++i) {
      writers[i]->waitBegun();
      if (i == 2) {
        // Nothing of the group is acknowledged before its sync.
        EXPECT_FALSE(writers[0]->answered() && commits[0]);
        EXPECT_FALSE(writers[1]->answered() && commits[1]);
        EXPECT_EQ(files.faults->syncs, syncsBefore);
        beforeLast();
      }
      commits[i] ? writers[i]->commit() : writers[i]->giveUp();
    }
    std::vector<Result<void>> answers;
    for (std::size_t i = 0; i < 3; ++i) {
      answers.push_back(writers[i]->answer());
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
  auto answers = runGroup({true, true, true}, [] {});
  for (const auto& answer : answers) EXPECT_TRUE(answer) << errorName(answer.error());
  EXPECT_EQ(files.faults->syncs - syncsBefore, 1);
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "c"}));

  // Alone, a writer commits at once with a sync of its own.
  syncsBefore = files.faults->syncs;
  Writer alone(*service, "d", *files.faults);
  alone.commit();
  EXPECT_TRUE(alone.answer());
  EXPECT_EQ(files.faults->syncs - syncsBefore, 1);
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(GroupCommitTest, AFailedSyncFailsEveryWriterOfTheGroup) {
  auto answers = runGroup({true, true, true}, [&] { files.faults->sync = Error::NoSpaceLeft; });
  for (const auto& answer : answers) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), Error::NoSpaceLeft);
  }
  EXPECT_TRUE(labels().empty());

  // The database goes on: the next group commits.
  files.faults->sync.reset();
  answers = runGroup({true, true, true}, [] {});
  for (const auto& answer : answers) EXPECT_TRUE(answer) << errorName(answer.error());
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(GroupCommitTest, AWriterThatGivesUpLeavesTheOthersWork) {
  // A follower in the middle, the last follower, and the leader itself give up.
  auto answers = runGroup({true, false, true}, [] {});
  for (const auto& answer : answers) EXPECT_TRUE(answer) << errorName(answer.error());
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "c"}));
  answers = runGroup({true, true, false}, [] {});
  for (const auto& answer : answers) EXPECT_TRUE(answer) << errorName(answer.error());
  answers = runGroup({false, true, true}, [] {});
  for (const auto& answer : answers) EXPECT_TRUE(answer) << errorName(answer.error());
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "a", "b", "b", "c", "c"}));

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
  EXPECT_EQ(applied->applied, 3u);
  service = *copy;
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "a", "b", "b", "c", "c"}));
}

TEST_F(GroupCommitTest, AWriterPastItsDeadlineInLineLeavesTheLine) {
  Writer leader(*service, "a", *files.faults);
  leader.waitBegun();
  Writer late(*service, "b", *files.faults, std::chrono::steady_clock::now());
  EXPECT_EQ(late.answer().error(), Error::TraversalTimeout);
  Writer next(*service, "c", *files.faults);
  waitInLine(1);
  leader.commit();
  next.waitBegun();
  next.commit();
  EXPECT_TRUE(leader.answer());
  EXPECT_TRUE(next.answer());
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(GroupCommitTest, WriterHoldsAndOwnWritesWaitForTheGroupToEnd) {
  Writer leader(*service, "a", *files.faults);
  leader.waitBegun();
  Writer follower(*service, "b", *files.faults);
  waitInLine(1);
  auto held = std::async(std::launch::async, [&] {
    auto hold = service->holdForWriting();
    EXPECT_TRUE(hold);
    // The whole group is in before the hold is granted.
    return labels();
  });
  auto own = std::async(std::launch::async, [&]() -> Result<void> {
    auto access = service->beginWriteAccess();
    if (!access) return fail(access.error());
    if (auto added = access->graph().addVertex(access->txn(), "d"); !added) {
      return fail(added.error());
    }
    return access->commit();
  });
  leader.commit();
  follower.waitBegun();
  follower.commit();
  EXPECT_TRUE(leader.answer());
  EXPECT_TRUE(follower.answer());
  const auto seen = held.get();
  EXPECT_TRUE(seen == (std::vector<std::string>{"a", "b"}) ||
              seen == (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_TRUE(own.get());
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "d"}));
}

// A group takes at most kMaxGroupWriters writers: the next one leads a group of its
// own, which syncs after the full one; nobody is answered before its group's sync.
TEST_F(GroupCommitTest, AFullGroupSendsTheNextWriterToTheNextGroup) {
  syncsBefore = files.faults->syncs;
  std::vector<std::unique_ptr<Writer>> first;
  first.push_back(std::make_unique<Writer>(*service, "a", *files.faults));
  first[0]->waitBegun();
  for (std::uint32_t i = 1; i < kMaxGroupWriters; ++i) {
    first.push_back(std::make_unique<Writer>(*service, "a", *files.faults));
    waitInLine(i);
  }
  // The writer past the bound starts the group new writers join: the line of the
  // group forming is its own, empty, then holds the writer after it.
  Writer past(*service, "b", *files.faults);
  std::uint32_t inLine = 0;
  do {
    std::this_thread::yield();
    inLine = service->writersInLine();
  } while (inLine != 0 && inLine != kMaxGroupWriters);
  if (inLine != 0) {
    // It joined the full group: let every writer end, in the order of its turns.
    ADD_FAILURE() << "the writer past the bound joined the full group";
    for (auto& writer : first) {
      writer->waitBegun();
      writer->commit();
    }
    past.waitBegun();
    past.commit();
    return;
  }
  Writer after(*service, "b", *files.faults);
  waitInLine(1);

  for (std::size_t i = 0; i < first.size(); ++i) {
    if (i > 0) first[i]->waitBegun();
    EXPECT_FALSE(past.begun());
    first[i]->commit();
  }
  for (auto& writer : first) {
    EXPECT_TRUE(writer->answer());
    EXPECT_EQ(writer->syncsAtAnswer(), syncsBefore + 1);
  }
  past.waitBegun();
  EXPECT_FALSE(after.begun());
  past.commit();
  after.waitBegun();
  EXPECT_EQ(files.faults->syncs, syncsBefore + 1);
  after.commit();
  EXPECT_TRUE(past.answer());
  EXPECT_TRUE(after.answer());
  EXPECT_EQ(past.syncsAtAnswer(), syncsBefore + 2);
  EXPECT_EQ(after.syncsAtAnswer(), syncsBefore + 2);
  EXPECT_EQ(files.faults->syncs, syncsBefore + 2);
  EXPECT_EQ(labels().size(), kMaxGroupWriters + 2);
}

// A group takes no more writers once it has logged kMaxGroupBytes: the writer whose
// work crosses the bound is in, the writers in line behind it form the next group.
TEST_F(GroupCommitTest, AGroupPastItsByteBoundSendsTheLineToTheNextGroup) {
  constexpr std::size_t kPayload = kMaxGroupBytes * 2 / 5;
  syncsBefore = files.faults->syncs;
  std::vector<std::unique_ptr<Writer>> writers;
  for (const char* label : {"a", "b", "c", "d", "e"}) {
    writers.push_back(
        std::make_unique<Writer>(*service, label, *files.faults, kNoDeadline, kPayload));
    if (writers.size() == 1) {
      writers[0]->waitBegun();
    } else {
      waitInLine(static_cast<std::uint32_t>(writers.size() - 1));
    }
  }
  // "a", "b" and "c" log 6/5 of the bound between them: "d" leads the next group, "e"
  // follows it there.
  for (std::size_t i = 0; i < 5; ++i) {
    writers[i]->waitBegun();
    // "d" begins only once the group before it is synced.
    if (i == 3) {
      EXPECT_EQ(files.faults->syncs, syncsBefore + 1);
    }
    writers[i]->commit();
  }
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(writers[i]->answer());
    EXPECT_EQ(writers[i]->syncsAtAnswer(), syncsBefore + (i < 3 ? 1 : 2));
  }
  EXPECT_EQ(files.faults->syncs, syncsBefore + 2);
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// Many writers at once, grouped and not, beside a writer hold and a map resize: every
// write lands, none waits forever, and groups share syncs.
TEST_F(GroupCommitTest, ManyWritersAllCommitBesideHoldsAndResizes) {
  constexpr int kThreads = 12;
  constexpr int kWrites = 40;
  syncsBefore = files.faults->syncs;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        const auto commit = t % 4 == 0 ? WriteCommit::kOwn : WriteCommit::kGrouped;
        auto access = service->beginWriteAccess(kNoDeadline, commit);
        if (!access || !access->graph().addVertex(access->txn(), "v") || !access->commit()) {
          ++failures;
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      auto hold = service->holdForWriting();
      if (!hold) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 3; ++i) {
      if (!service->resizeMap((64ull << 20) + (static_cast<std::uint64_t>(i + 1) << 20))) {
        ++failures;
      }
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(labels().size(), static_cast<std::size_t>(kThreads * kWrites));
  EXPECT_LE(files.faults->syncs - syncsBefore, kThreads * kWrites);
}

}  // namespace
}  // namespace korvane::storage
