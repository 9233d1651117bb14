// Opening a database while another process commits into it, as an administration
// command beside a server or a second import does: the other process grows the data
// file under the open's check, and a sound file must never be taken for one cut short.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "base/log.h"
#include "engine/storage/registry.h"
#include "engine/storage/wal.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGrowingMapSize = std::uint64_t{1} << 30;
constexpr int kOpensBesideWriter = 2000;
// A writer that outlives its test stops here on its own; the opens end long before.
constexpr int kMostGrowingCommits = 200'000;

// The writer resets its log this small, so that each open reads little of it.
constexpr std::uint64_t kWriterLogThreshold = 256 * 1024;

// Commits one vertex with a value of a quarter page per transaction, so that the
// file grows every few commits, until `stopFd` is closed. It reports each of its first
// commits with one byte, so the test knows it writes before it opens.
[[noreturn]] void runGrowingWriter(const std::string& dataFolder, int stopFd, int reportFd) {
  log::setLevel(log::Level::kError);
  auto registry = Registry::init(dataFolder, kGrowingMapSize, std::nullopt);
  if (!registry) _exit(2);
  (*registry)->openWal = [](GraphStore& graph, std::string_view folder) -> Result<WalHandle> {
    auto wal = openWalForStore(graph, folder, posixWalFileSystem(), {},
                               WalOptions{.truncateThreshold = kWriterLogThreshold});
    if (!wal) return fail(wal.error());
    return WalHandle(wal->release(), [](Wal* w) { delete w; });
  };
  auto service = (*registry)->initDatabase("db");
  if (!service) _exit(3);
  const PropertyValue value = PropertyValue::ofString(std::string(1000, 'g'));
  for (int n = 0; n < kMostGrowingCommits; ++n) {
    pollfd stop{stopFd, POLLIN, 0};
    if (::poll(&stop, 1, 0) != 0) _exit(0);
    auto access = (*service)->beginWriteAccess();
    if (!access) _exit(4);
    auto id = access->graph().addVertex(access->txn(), "g");
    if (!id || !access->graph().setProperty(access->txn(), *id, "v", value)) _exit(5);
    if (!access->commit()) _exit(6);
    if (n < 10 && ::write(reportFd, "c", 1) != 1) _exit(7);
  }
  _exit(0);
}

class OpenBesideWriterTest : public ::testing::Test {
 protected:
  void TearDown() override { stopWriter(); }

  std::string dataFolder() const { return (dir / "data").string(); }
  fs::path dataFile() const { return dir / "data" / "db" / "data.mdb"; }

  void startWriter() {
    int stop[2];
    int report[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(report), 0);
    writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(stop[1]);
      ::close(report[0]);
      runGrowingWriter(dataFolder(), stop[0], report[1]);
    }
    ::close(stop[0]);
    ::close(report[1]);
    stopFd = stop[1];
    // Its first commits are made: it has the database open and writes.
    char seen[10];
    std::size_t got = 0;
    while (got < sizeof seen) {
      const ssize_t n = ::read(report[0], seen + got, sizeof seen - got);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << "the writer ended before it wrote";
      got += static_cast<std::size_t>(n);
    }
    ::close(report[0]);
  }

  // Asks the writer to stop and reaps it; whether it had kept writing until then.
  bool stopWriter() {
    if (writer < 0) return false;
    ::close(stopFd);
    int status = 0;
    ::waitpid(writer, &status, 0);
    writer = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  korvane::testing::TempDir dir;
  pid_t writer = -1;
  int stopFd = -1;
};

TEST_F(OpenBesideWriterTest, OpensBesideACommittingWriterAreNeverRefusedAndACutCopyStillIs) {
  {
    auto registry = Registry::init(dataFolder(), kGrowingMapSize, std::nullopt);
    ASSERT_TRUE(registry);
    ASSERT_TRUE((*registry)->initDatabase("db"));
  }
  startWriter();
  if (HasFatalFailure()) return;
  const auto before = fs::file_size(dataFile());

  const log::Level oldLevel = log::level();
  log::setLevel(log::Level::kError);
  std::map<std::string, int> refusals;
  for (int i = 0; i < kOpensBesideWriter; ++i) {
    auto registry = Registry::init(dataFolder(), kGrowingMapSize, std::nullopt);
    ASSERT_TRUE(registry);
    auto service = (*registry)->initDatabase("db", std::nullopt, OpenMode::kExistingOnly);
    if (!service) ++refusals[std::string(errorName(service.error()))];
  }
  log::setLevel(oldLevel);
  const auto after = fs::file_size(dataFile());
  EXPECT_TRUE(stopWriter()) << "the writer failed while the opens ran";
  EXPECT_GT(after, before) << "the file did not grow under the opens";

  int refused = 0;
  std::string names;
  for (const auto& [name, count] : refusals) {
    refused += count;
    names += " " + name + "=" + std::to_string(count);
  }
  EXPECT_EQ(refused, 0) << refused << " of " << kOpensBesideWriter << " opens refused:" << names;

  // A copy cut short, which nobody writes, is still refused by name.
  const fs::path cut = dir / "data" / "cut";
  fs::create_directories(cut);
  fs::copy_file(dataFile(), cut / "data.mdb");
  fs::resize_file(cut / "data.mdb", fs::file_size(cut / "data.mdb") / 2);
  korvane::testing::LogCapture logs;
  auto registry = Registry::init(dataFolder(), kGrowingMapSize, std::nullopt);
  ASSERT_TRUE(registry);
  auto opened = (*registry)->initDatabase("cut", std::nullopt, OpenMode::kExistingOnly);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), Error::StorageCorrupt);
  EXPECT_TRUE(logs.contains("refusing to open " + (cut / "data.mdb").string()));
}

}  // namespace
}  // namespace korvane::storage
