// A database folder is open at most once per process: LMDB's lock on "lock.mdb" belongs
// to the process, and a second open's look at that file (the data file check, the lock
// file's preparation, a probe, LMDB's own open and close) would drop the first's lock.
// Another process would then set the reader table up again under the first's readers.

#include "engine/storage/folder_claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/posix.h"
#include "engine/storage/registry.h"
#include "engine/storage/store_open.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kClaimTestMapSize = 64ull << 20;

// What another process sees of the lock on the first byte of "lock.mdb" in `folder`:
// F_RDLCK while an environment is open there, F_UNLCK when none holds it; -1 when it
// cannot look.
int lockSeenFromAnotherProcess(const fs::path& folder) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int fd = ::open((folder / "lock.mdb").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) _exit(100);
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    if (::fcntl(fd, F_GETLK, &probe) != 0) _exit(101);
    if (probe.l_type != F_UNLCK && probe.l_pid != ::getppid()) _exit(102);
    _exit(probe.l_type);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code >= 100 ? -1 : code;
}

class FolderClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Registry::init(dataFolder(), kClaimTestMapSize, std::nullopt);
    ASSERT_TRUE(made) << errorName(made.error());
    first = std::move(*made);
  }
  std::string dataFolder() const { return (dir / "data").string(); }
  fs::path folder() const { return dir / "data" / "db"; }

  korvane::testing::TempDir dir;
  std::unique_ptr<Registry> first;
};

TEST_F(FolderClaimTest, ASecondOpenInTheSameProcessIsRefusedAndLeavesTheFirstsLockHeld) {
  auto service = first->initDatabase("db");
  ASSERT_TRUE(service) << errorName(service.error());
  ASSERT_EQ(lockSeenFromAnotherProcess(folder()), F_RDLCK);
  // Another path to the same folder is the same folder.
  fs::create_directory_symlink(dir / "data", dir / "alias");

  struct Road {
    const char* name;
    std::function<Result<void>()> open;
  };
  auto viaRegistry = [](std::string dataFolder) {
    return [dataFolder]() -> Result<void> {
      auto registry = Registry::init(dataFolder, kClaimTestMapSize, std::nullopt);
      if (!registry) return fail(registry.error());
      auto opened = (*registry)->initDatabase("db", std::nullopt, OpenMode::kExistingOnly);
      if (!opened) return fail(opened.error());
      return {};
    };
  };
  const std::vector<Road> roads = {
      {"another Registry", viaRegistry(dataFolder())},
      {"another Registry through a symbolic link", viaRegistry((dir / "alias").string())},
      {"a read-only Registry",
       [&]() -> Result<void> {
         auto registry = Registry::init(dataFolder(), kClaimTestMapSize, std::nullopt);
         if (!registry) return fail(registry.error());
         (*registry)->readOnly = true;
         auto opened = (*registry)->initDatabase("db", std::nullopt, OpenMode::kExistingOnly);
         if (!opened) return fail(opened.error());
         return {};
       }},
      {"a layout probe",
       [&]() -> Result<void> {
         auto layout = detectLayout(folder().string());
         if (!layout) return fail(layout.error());
         return {};
       }},
      {"a store opened directly",
       [&]() -> Result<void> {
         OpenOptions options;
         options.folder = folder().string();
         options.mapSize = kClaimTestMapSize;
         auto store = openLayoutB(options);
         if (!store) return fail(store.error());
         return {};
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    korvane::testing::LogCapture logs;
    auto opened = road.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), Error::DatabaseAlreadyOpen);
    EXPECT_TRUE(logs.contains("is already open in this process"))
        << ::testing::PrintToString(logs.lines());
    // The first open's shared lock is still there for other processes to see.
    EXPECT_EQ(lockSeenFromAnotherProcess(folder()), F_RDLCK);
  }

  // The first open still reads and writes.
  {
    auto access = (*service)->beginWriteAccess();
    ASSERT_TRUE(access);
    ASSERT_TRUE(access->graph().addVertex(access->txn(), "v"));
    ASSERT_TRUE(access->commit());
  }
  // Once it is closed, the folder opens again.
  service->reset();
  first->deinit();
  EXPECT_EQ(lockSeenFromAnotherProcess(folder()), F_UNLCK);
  EXPECT_TRUE(viaRegistry(dataFolder())());
  EXPECT_TRUE(detectLayout(folder().string()));
}

// Threads that open one folder at once through Registries of their own: one of them
// has it, every other is refused by name, and the lock stays held.
TEST_F(FolderClaimTest, ConcurrentOpensOfOneFolderLeaveExactlyOneOpen) {
  ASSERT_TRUE(first->initDatabase("db"));
  first->deinit();
  constexpr int kThreads = 6;
  std::latch start(kThreads);
  std::vector<std::unique_ptr<Registry>> registries(kThreads);
  std::vector<Result<std::shared_ptr<Service>>> results(kThreads, fail(Error::Unexpected));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto registry = Registry::init(dataFolder(), kClaimTestMapSize, std::nullopt);
      if (!registry) return;
      registries[t] = std::move(*registry);
      start.arrive_and_wait();
      results[t] = registries[t]->initDatabase("db");
    });
  }
  for (auto& thread : threads) thread.join();
  int opened = 0;
  for (const auto& result : results) {
    if (result) {
      ++opened;
    } else {
      EXPECT_EQ(result.error(), Error::DatabaseAlreadyOpen);
    }
  }
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(lockSeenFromAnotherProcess(folder()), F_RDLCK);
}

TEST(FolderClaim, IsOnePerFolderUntilReleasedAndNeedsAnExistingFolder) {
  korvane::testing::TempDir dir;
  auto claim = FolderClaim::take(dir.str());
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->held());
  EXPECT_EQ(FolderClaim::take(dir.str() + "//").error(), Error::DatabaseAlreadyOpen);
  FolderClaim moved = std::move(*claim);
  EXPECT_FALSE(claim->held());
  EXPECT_EQ(FolderClaim::take(dir.str()).error(), Error::DatabaseAlreadyOpen);
  moved.release();
  EXPECT_TRUE(FolderClaim::take(dir.str()));
  EXPECT_EQ(FolderClaim::take((dir / "missing").string()).error(), Error::FileNotFound);
}

}  // namespace
}  // namespace korvane::storage
