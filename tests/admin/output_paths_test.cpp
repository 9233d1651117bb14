// What another user may have placed at the path an export or a backup set is written
// to: a link to a victim file or folder, a second name of a victim file, a FIFO, a
// device. None of it is written through; the victim keeps its bytes and its mode.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "admin/admin_harness.h"

namespace korvane::admin {
namespace {

namespace fs = std::filesystem;

// Runs export, backup, copy and compact against output paths where something has already been
// planted, and checks the outcome on disk as well as in the error text. Two tables pair each
// planting function with the error it must cause, or with none when the command must succeed. The
// fixture first makes graph g, a victim file and a victim folder in a temporary folder. Each test
// then dumps the graph, walks its table with a fresh numbered path per row, and compares folder
// listings or the written data with what stood before.
constexpr std::string_view kPrecious = "precious\n";

// lstat does not follow a link, so a link's own mode would be reported here. The mask drops the
// file type bits: a plain file with st_mode 0100644 comes back as 0644.
mode_t modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void writeText(const fs::path& path, std::string_view text, mode_t mode) {
  {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the chmod below.
    std::ofstream(path, std::ios::binary) << text;
  }
  // chmod sets the exact mode whatever the umask is. A failed ASSERT returns from this helper
  // only; the calling test goes on.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class AdminOutputPathsTest : public ::testing::Test {
 protected:
  // The victim gets 0644 because finished output is expected to be 0600: a chmod that reached the
  // victim through a link would then show up as a changed mode.
  void SetUp() override {
    makeGraph(data(), "g", storage::StorageLayout::kLayoutB, 3);
    writeText(victim(), kPrecious, 0644);
    fs::create_directory(victimFolder());
  }

  std::string data() const { return (dir_ / "data").string(); }
  fs::path victim() const { return dir_ / "victim.txt"; }
  fs::path victimFolder() const { return dir_ / "victim-folder"; }
  fs::path out() const { return dir_ / "out"; }

  AdminRun admin(std::vector<std::string> args) {
    args.insert(args.end(), {"--data-dir", data(), "--yes"});
    return runAdmin(args);
  }

  // The victim file as it was, and the victim folder still empty.
  void expectVictimsUntouched() {
    EXPECT_EQ(readFile(victim().string()), kPrecious);
    EXPECT_EQ(modeOf(victim()), 0644u);
    EXPECT_TRUE(fs::is_empty(victimFolder()));
  }

  // The names in `folder`, sorted.
  static std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so without the sort two listings of the same folder
    // could compare unequal.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
};

// One row of a table. plant runs while `at` does not exist yet but its parent folder does.
struct Planted {
  const char* name;
  // Places the thing at `at`; nothing for an empty path.
  std::function<void(const fs::path& at, const fs::path& victim)> plant;
  // No value means the command must succeed. Otherwise the command must exit with 1 and print this
  // error's name, and nothing else, on its error stream.
  std::optional<Error> refusal;
};

// The second hard link is a regular file just like the one that may be replaced; what sets it
// apart is a link count of 2. Both kinds of link are expected to give the same error.
const Planted kAtAFilePath[] = {
    {"nothing", [](const fs::path&, const fs::path&) {}, std::nullopt},
    {"a regular file, replaced",
     [](const fs::path& at, const fs::path&) { writeText(at, "old\n", 0644); }, std::nullopt},
    {"a symbolic link to a file",
     [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); },
     Error::OutputPathIsLink},
    {"a dangling symbolic link",
     [](const fs::path& at, const fs::path& victim) {
       // The target does not exist, so a create that followed the link would make it next to the
       // victim. The test looks for this name after every row.
       fs::create_symlink(victim.parent_path() / "made-by-the-export", at);
     },
     Error::OutputPathIsLink},
    {"a second hard link of a file",
     [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); },
     Error::OutputPathIsLink},
    {"a FIFO",
     [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
     Error::NotARegularFile},
    {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
     Error::IsDir},
};

TEST_F(AdminOutputPathsTest, ExportWritesOnlyANewFileOfItsOwn) {
  const std::string expected = dumpOf(data(), "g");
  int n = 0;
  for (const Planted& c : kAtAFilePath) {
    SCOPED_TRACE(c.name);
    // The rows use export-1 to export-7, so a listing holds only what its own row planted and what
    // the command left.
    const fs::path folder = dir_ / ("export-" + std::to_string(++n));
    fs::create_directory(folder);
    const fs::path at = folder / "out.ndjson";
    c.plant(at, victim());
    // Taken after planting, so the planted name belongs to the listing that a refusal must leave
    // unchanged.
    const std::vector<std::string> before = namesIn(folder);
    auto run = admin({"export", "-d", "g", "-o", at.string()});
    expectVictimsUntouched();
    EXPECT_FALSE(fs::exists(dir_ / "made-by-the-export"));
    if (c.refusal) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "error: " + std::string(errorName(*c.refusal)) + "\n");
      EXPECT_NE(run.log.find("refusing to write '" + at.string() + "'"), std::string::npos)
          << run.log;
      // Nothing was left beside it either.
      EXPECT_EQ(namesIn(folder), before);
    } else {
      EXPECT_EQ(run.status, 0) << run.err << run.log;
      EXPECT_EQ(readFile(at.string()), expected);
      // In the replaced row the old file had mode 0644, so this also shows that the old mode is
      // not carried over.
      EXPECT_EQ(modeOf(at), 0600u);
      // The one name proves that no temporary file stays behind after success.
      EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.ndjson"});
    }
  }
  // A device is not a file to write a dump into.
  auto device = admin({"export", "-d", "g", "-o", "/dev/null"});
  // Writing to /dev/null succeeds, so without a check of the file type the dump would vanish and
  // the command would still report success.
  EXPECT_EQ(device.status, 1);
  EXPECT_EQ(device.err, "error: NotARegularFile\n");
}

// A backup set's folder, and each name it fills in there.
const Planted kAtAFolderPath[] = {
    {"nothing", [](const fs::path&, const fs::path&) {}, std::nullopt},
    {"an empty folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
     std::nullopt},
    {"a symbolic link to a folder",
     [](const fs::path& at, const fs::path& victim) {
       // plant is handed only the victim file, so the victim folder is found through their common
       // parent.
       fs::create_directory_symlink(victim.parent_path() / "victim-folder", at);
     },
     Error::OutputPathIsLink},
    {"a dangling symbolic link",
     [](const fs::path& at, const fs::path& victim) {
       fs::create_directory_symlink(victim.parent_path() / "made-by-the-backup", at);
     },
     Error::OutputPathIsLink},
    {"a file", [](const fs::path& at, const fs::path&) { writeText(at, "x", 0644); },
     Error::NotDir},
    {"a folder whose data.mdb is a link",
     [](const fs::path& at, const fs::path& victim) {
       fs::create_directory(at);
       // The folder itself would be accepted, as in the empty folder row. The refusal has to come
       // from the name inside it.
       fs::create_symlink(victim, at / "data.mdb");
     },
     Error::OutputPathIsLink},
    {"a folder whose wal.log is a link",
     [](const fs::path& at, const fs::path& victim) {
       fs::create_directory(at);
       fs::create_symlink(victim, at / "wal.log");
     },
     Error::OutputPathIsLink},
    {"a folder whose wal.log is a second name of a file",
     [](const fs::path& at, const fs::path& victim) {
       fs::create_directory(at);
       fs::create_hard_link(victim, at / "wal.log");
     },
     Error::OutputPathIsLink},
    {"a folder whose map_size.lock is a FIFO",
     [](const fs::path& at, const fs::path&) {
       fs::create_directory(at);
       // Opening a FIFO for writing normally blocks until a reader appears, so a command that just
       // opened this name could hang instead of failing.
       ASSERT_EQ(::mkfifo((at / "map_size.lock").c_str(), 0666), 0);
     },
     Error::NotARegularFile},
    {"a folder that already holds a database",
     [](const fs::path& at, const fs::path&) {
       fs::create_directory(at);
       // One byte is no LMDB database, so this row shows that an occupied data.mdb is refused
       // whatever it holds.
       writeText(at / "data.mdb", "x", 0600);
     },
     Error::LmdbCopyFailed},
};

TEST_F(AdminOutputPathsTest, BackupCopyAndCompactWriteOnlyIntoAFolderOfTheirOwn) {
  // Gives the source database a map_size.lock of its own; a finished set is expected to hold a
  // file of that name too.
  writeText(dir_ / "data" / "g" / "map_size.lock", "2147483648\n", 0600);
  const std::string expected = dumpOf(data(), "g");
  int n = 0;
  for (const char* command : {"backup", "copy", "compact"}) {
    for (const Planted& c : kAtAFolderPath) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      // n runs on across the commands: with ten rows, backup uses set-1 to set-10, copy set-11 to
      // set-20 and compact set-21 to set-30.
      const fs::path at = dir_ / ("set-" + std::to_string(++n));
      c.plant(at, victim());
      // symlink_status looks at the link itself, so a link to a folder counts as no folder here.
      // Plain is_directory would follow it and list the victim folder instead.
      const bool folder = fs::is_directory(fs::symlink_status(at));
      const std::vector<std::string> before = folder ? namesIn(at) : std::vector<std::string>{};
      auto run = admin({command, "-d", "g", "-o", at.string()});
      expectVictimsUntouched();
      EXPECT_FALSE(fs::exists(dir_ / "made-by-the-backup"));
      if (c.refusal) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error: " + std::string(errorName(*c.refusal)) + "\n") << run.log;
        // For the other refused rows there is no real folder to list: the path is a link or a
        // plain file.
        if (folder) {
          EXPECT_EQ(namesIn(at), before);
        }
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.err << run.log;
      EXPECT_EQ(namesIn(at), (std::vector<std::string>{"data.mdb", "map_size.lock", "wal.log"}));
      for (const char* name : {"data.mdb", "map_size.lock", "wal.log"}) {
        EXPECT_EQ(modeOf(at / name), 0600u) << name;
      }
      // A folder the command made is the owner's alone; one it found is left as it was.
      if (!folder) {
        EXPECT_EQ(modeOf(at), 0700u);
      }
      // The set restores to the same graph.
      const std::string restored = "r" + std::to_string(n);
      ASSERT_EQ(admin({"restore", "-d", restored, "-f", at.string()}).status, 0);
      EXPECT_EQ(dumpOf(data(), restored), expected);
    }
  }
}

}  // namespace
}  // namespace korvane::admin
