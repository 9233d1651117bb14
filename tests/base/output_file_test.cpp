// Output files and folders at paths a user names: made new beside the final name and
// renamed into place, never written through what is there.

#include "base/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(OutputFile, IsWrittenBesideItsNameAndAppearsWholeOnCommit) {
  testing::TempDir dir;
  const fs::path at = dir / "out.txt";
  {
    std::ofstream(at) << "old\n";
  }
  auto file = OutputFile::create(at.string(), ExistingOutput::kReplace);
  ASSERT_TRUE(file) << errorName(file.error());
  ASSERT_TRUE(file->write("new\n"));
  // Until the commit the old file is what the name shows; the new one waits beside.
  EXPECT_EQ(contentOf(at), "old\n");
  EXPECT_EQ(entriesIn(dir.path()), 2u);
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(contentOf(at), "new\n");
  EXPECT_EQ(modeOf(at), 0600u);
  EXPECT_EQ(entriesIn(dir.path()), 1u);

  // One that is never committed leaves nothing, and the name keeps what it had.
  {
    auto dropped = OutputFile::create(at.string(), ExistingOutput::kReplace);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write("half"));
  }
  EXPECT_EQ(contentOf(at), "new\n");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(OutputFile, ALinkPlacedAfterTheCheckIsReplacedNotFollowed) {
  testing::TempDir dir;
  const fs::path victim = dir / "victim";
  {
    std::ofstream(victim) << "precious";
  }
  const fs::path at = dir / "out";
  auto file = OutputFile::create(at.string(), ExistingOutput::kReplace);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("dump"));
  fs::create_symlink(victim, at);
  // The commit looks again and refuses what came meanwhile.
  auto committed = file->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), Error::OutputPathIsLink);
  EXPECT_EQ(contentOf(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(at));
}

TEST(OutputFile, RefusingAnExistingFileAndNamesThatAreNoFile) {
  testing::TempDir dir;
  const fs::path at = dir / "set";
  {
    std::ofstream(at) << "kept";
  }
  auto refused = OutputFile::create(at.string(), ExistingOutput::kRefuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::PathAlreadyExists);
  EXPECT_EQ(contentOf(at), "kept");

  for (const std::string& path :
       {(dir / "a").string() + "/", (dir / ".").string(), std::string("/")}) {
    auto folder = OutputFile::create(path, ExistingOutput::kReplace);
    ASSERT_FALSE(folder) << path;
    EXPECT_EQ(folder.error(), Error::IsDir) << path;
  }
  auto missing = OutputFile::create((dir / "no" / "such").string(), ExistingOutput::kReplace);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::FileNotFound);
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// Whatever the umask takes away or leaves, folders are the owner's (0700) and files
// too (0600).
TEST(OutputFolder, MadeForTheOwnerAloneWhateverTheUmask) {
  testing::TempDir dir;
  for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const fs::path top = dir / ("m" + std::to_string(mask));
    const mode_t old = ::umask(mask);
    auto folder = OutputFolder::open((top / "a" / "b").string() + "/", /*create=*/true);
    std::optional<OutputFile> file;
    if (folder) {
      auto created = OutputFile::createIn(*folder, "f", ExistingOutput::kRefuse);
      if (created) file.emplace(std::move(*created));
    }
    const bool committed = file && file->commit().has_value();
    ::umask(old);
    ASSERT_TRUE(folder) << errorName(folder.error());
    ASSERT_TRUE(committed);
    for (const fs::path& made : {top, top / "a", top / "a" / "b"}) {
      EXPECT_EQ(modeOf(made), 0700u) << made;
    }
    EXPECT_EQ(modeOf(top / "a" / "b" / "f"), 0600u);
  }
  // An existing folder is used as it is; a link to one is not.
  fs::create_directory(dir / "plain");
  EXPECT_TRUE(OutputFolder::open((dir / "plain").string(), /*create=*/false));
  fs::create_directory_symlink(dir / "plain", dir / "link");
  auto link = OutputFolder::open((dir / "link").string(), /*create=*/true);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), Error::OutputPathIsLink);
  auto absent = OutputFolder::open((dir / "absent").string(), /*create=*/false);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), Error::FileNotFound);
}

}  // namespace
}  // namespace korvane
