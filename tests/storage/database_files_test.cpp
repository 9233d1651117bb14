// The files of a database folder: their modes, and the refusals before LMDB opens
// what would crash it (a data file cut short, a disk too full for the lock file),
// the minimum map size and a map that runs full.

#include "engine/storage/database_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lmdb.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "engine/storage/lmdb_page_walk.h"
#include "engine/storage/registry.h"
#include "engine/storage/store_open.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;
using korvane::testing::LogCapture;

unsigned modeOf(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::unique_ptr<Registry> openRegistry(const fs::path& data, std::uint64_t mapSize = 64ull << 20) {
  auto made = Registry::init(data.string(), mapSize, std::nullopt);
  EXPECT_TRUE(made) << errorName(made.error());
  return made ? std::move(*made) : nullptr;
}

// Writes vertices with a large property until `count` are in or a write fails.
Result<void> fill(Service& service, int count, std::size_t bytes) {
  for (int i = 0; i < count; ++i) {
    auto access = service.beginWriteAccess();
    if (!access) return fail(access.error());
    auto id = access->graph().addVertex(access->txn(), "blob");
    if (!id) return fail(id.error());
    KORVANE_TRY_VOID(access->graph().setProperty(access->txn(), *id, "data",
                                                 PropertyValue::ofString(std::string(bytes, 'z'))));
    KORVANE_TRY_VOID(access->commit());
  }
  return {};
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(DatabaseFilesTest, FoldersAre0700AndFiles0600WhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    korvane::testing::TempDir dir;
    UmaskScope scope(mask);
    auto registry = openRegistry(dir / "data");
    ASSERT_TRUE(registry);
    ASSERT_TRUE(registry->initDatabase("db"));
    EXPECT_EQ(modeOf(dir / "data"), 0700u);
    EXPECT_EQ(modeOf(dir / "data" / "db"), 0700u);
    for (const char* file : {"data.mdb", "lock.mdb", "wal.log"}) {
      EXPECT_EQ(modeOf(dir / "data" / "db" / file), 0600u) << file;
    }
  }
}

TEST(DatabaseFilesTest, TheLockFileSizeIsTheOneLmdbUses) {
  for (unsigned readers : {126u, 512u, 1u}) {
    SCOPED_TRACE(readers);
    korvane::testing::TempDir dir;
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    ASSERT_EQ(mdb_env_set_maxreaders(env, readers), 0);
    ASSERT_EQ(mdb_env_open(env, dir.str().c_str(), 0, 0600), 0);
    mdb_env_close(env);
    EXPECT_EQ(fs::file_size(dir / "lock.mdb"), lockFileSize(readers));
  }
}

TEST(DatabaseFilesTest, ADataFileCutShortIsRefusedBeforeLmdbTouchesIt) {
  korvane::testing::TempDir dir;
  const fs::path db = dir / "data" / "db";
  {
    auto registry = openRegistry(dir / "data");
    auto service = registry->initDatabase("db");
    ASSERT_TRUE(service);
    ASSERT_TRUE(fill(**service, 40, 3000));
  }
  const auto whole = fs::file_size(db / "data.mdb");
  ASSERT_GT(whole, 16u * 4096);
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"cut to half", [&] { fs::resize_file(db / "data.mdb", whole / 2); }},
      {"cut to its meta pages", [&] { fs::resize_file(db / "data.mdb", 2 * 4096); }},
      {"cut inside the second meta page", [&] { fs::resize_file(db / "data.mdb", 4096 + 20); }},
      {"not an LMDB file",
       [&] { std::ofstream(db / "data.mdb", std::ios::binary) << std::string(10000, 'x'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = dir / "copy.mdb";
    fs::copy_file(db / "data.mdb", copy, fs::copy_options::overwrite_existing);
    c.damage();
    LogCapture logs;
    auto registry = openRegistry(dir / "data");
    auto opened = registry->initDatabase("db");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), Error::StorageCorrupt);
    EXPECT_TRUE(logs.contains("[err] (lmdb): refusing to open " + (db / "data.mdb").string()));
    EXPECT_EQ(registry->getStore(db.string()).error(), Error::StorageCorrupt);
    registry.reset();
    fs::copy_file(copy, db / "data.mdb", fs::copy_options::overwrite_existing);
  }
  // Undamaged, it opens with everything in it.
  auto registry = openRegistry(dir / "data");
  auto service = registry->initDatabase("db");
  ASSERT_TRUE(service) << errorName(service.error());
  auto read = (*service)->beginReadAccess();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->graph().vertexCount(read->txn()).value(), 40u);
}

// An open beside a live writer (an administration command beside the server) takes
// the file's size, and the writer may commit a larger file before the walk reads the
// meta page: the pages that meta page counts are in the file, not beyond it.
TEST(DatabaseFilesTest, AFileThatGrewAfterItsSizeWasTakenIsNotCutShort) {
  korvane::testing::TempDir dir;
  const fs::path db = dir / "data" / "db";
  auto registry = openRegistry(dir / "data");
  auto service = registry->initDatabase("db");
  ASSERT_TRUE(service);
  ASSERT_TRUE(fill(**service, 2, 100));
  const auto before = fs::file_size(db / "data.mdb");
  ASSERT_TRUE(fill(**service, 40, 3000));
  ASSERT_GT(fs::file_size(db / "data.mdb"), before + 8 * 4096);

  const std::string path = (db / "data.mdb").string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LogCapture logs;
  auto walked = walkDataFilePages(fd, before, path);
  ::close(fd);
  ASSERT_TRUE(walked) << errorName(walked.error());
  EXPECT_FALSE(walked->unsettled);
  EXPECT_FALSE(logs.contains("refusing to open"));
}

TEST(DatabaseFilesTest, AnEmptyDataFileIsANewDatabase) {
  korvane::testing::TempDir dir;
  fs::create_directories(dir / "data" / "db");
  std::ofstream(dir / "data" / "db" / "data.mdb").close();
  fs::create_directories(dir / "data" / "new");
  for (const char* name : {"db", "new"}) {
    SCOPED_TRACE(name);
    const std::string folder = (dir / "data" / name).string();
    auto claim = FolderClaim::take(folder);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(checkDataFile(folder, *claim));
  }
}

// A tmpfs of a few pages, mounted for the test's life; tests that need one are skipped
// where the process may not mount.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where, std::size_t bytes) : where_(where) {
    fs::create_directories(where_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Takes every free block.
  void fillUp() {
    std::ofstream out(where_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST(DatabaseFilesTest, AFullDiskIsRefusedByNameNotByACrash) {
  korvane::testing::TempDir dir;
  SmallDisk disk(dir / "disk", 2u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path data = dir / "disk" / "data";

  // An existing database whose lock file went away (as after a restart that clears
  // it), on a disk filled up since.
  {
    auto registry = openRegistry(data);
    ASSERT_TRUE(registry->initDatabase("old"));
  }
  fs::remove(data / "old" / "lock.mdb");
  disk.fillUp();

  LogCapture logs;
  auto registry = openRegistry(data);
  ASSERT_TRUE(registry);
  for (const char* name : {"old", "new"}) {
    SCOPED_TRACE(name);
    auto opened = registry->initDatabase(name);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), Error::NoSpaceLeft);
    EXPECT_TRUE(logs.contains((data / name / "lock.mdb").string())) << "the path is logged";
  }
  // Once there is room, the database opens as it was.
  fs::remove(dir / "disk" / "filler");
  auto reopened = registry->initDatabase("old");
  EXPECT_TRUE(reopened) << errorName(reopened.error());
}

// Writers that meet a full disk: LMDB answers a write the disk took only in part with
// a plain I/O error, the log a full disk with ENOSPC. Each failed commit is NoSpaceLeft,
// and the full disk is logged once, not by every writer.
TEST(DatabaseFilesTest, SeveralWritersOnAFullDiskAllGetNoSpaceLeftLoggedOnce) {
  korvane::testing::TempDir dir;
  SmallDisk disk(dir / "disk", 3u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  auto registry = openRegistry(dir / "disk" / "data");
  ASSERT_TRUE(registry);
  auto service = registry->initDatabase("db");
  ASSERT_TRUE(service);
  LogCapture logs;
  constexpr int kWriters = 4;
  constexpr int kFailuresEach = 5;
  std::vector<std::vector<Error>> failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each writer goes on after a failure, as a server's sessions do.
      for (int n = 0; n < 2000 && failures[w].size() < kFailuresEach; ++n) {
        if (auto filled = fill(**service, 1, 6000 + 1000 * w); !filled) {
          failures[w].push_back(filled.error());
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (int w = 0; w < kWriters; ++w) {
    SCOPED_TRACE(w);
    ASSERT_EQ(failures[w].size(), static_cast<std::size_t>(kFailuresEach));
    for (Error error : failures[w]) EXPECT_EQ(errorName(error), "NoSpaceLeft");
  }
  EXPECT_EQ(logs.count("is full: writes fail with NoSpaceLeft until there is room"), 1u)
      << ::testing::PrintToString(logs.lines());
  EXPECT_FALSE(logs.contains("LmdbTxnCommitFailed")) << ::testing::PrintToString(logs.lines());
  EXPECT_FALSE(logs.contains("mdb_txn_commit failed"));
  // What was committed before stays readable.
  auto read = (*service)->beginReadAccess();
  ASSERT_TRUE(read) << errorName(read.error());
  EXPECT_GT(read->graph().vertexCount(read->txn()).value(), 0u);
}

TEST(DatabaseFilesTest, MapSizesBelowTheMinimumAreRefusedAndZeroIsTheDefault) {
  korvane::testing::TempDir dir;
  auto registry = openRegistry(dir / "data");
  LogCapture logs;
  for (std::uint64_t tiny : {std::uint64_t{1}, std::uint64_t{4096}, kMinimumMapSize - 1}) {
    EXPECT_EQ(registry->initDatabase("db", tiny).error(), Error::MapSizeTooSmall) << tiny;
  }
  EXPECT_TRUE(logs.contains("below the minimum of 1048576 bytes"));
  EXPECT_FALSE(fs::exists(dir / "data" / "db" / "data.mdb"));
  EXPECT_TRUE(registry->initDatabase("db", 0));
  EXPECT_TRUE(registry->initDatabase("small", kMinimumMapSize));
}

TEST(DatabaseFilesTest, AFullMapIsMapFullWithAWarningNamingTheDatabaseAndItsSize) {
  korvane::testing::TempDir dir;
  auto registry = openRegistry(dir / "data", kMinimumMapSize);
  auto service = registry->initDatabase("small");
  ASSERT_TRUE(service);
  LogCapture logs;
  auto filled = fill(**service, 1000, 4000);
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error(), Error::MapFull);
  EXPECT_TRUE(
      logs.contains("[warn] (lmdb): database 'small' is full: its map size of 1048576 "
                    "bytes is used up"));
  // What was committed before stays readable.
  auto read = (*service)->beginReadAccess();
  ASSERT_TRUE(read) << errorName(read.error());
  EXPECT_GT(read->graph().vertexCount(read->txn()).value(), 0u);
}

}  // namespace
}  // namespace korvane::storage
