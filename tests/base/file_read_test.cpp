#include "base/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/posix.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

class FileReadTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing::TempDir dir_;
};

TEST_F(FileReadTest, ReadsUpToTheCapAcrossManyReads) {
  // Larger than one read of the reader's buffer, so the cap is checked as pieces add up.
  const std::string bytes(40'000, 'x');
  const std::string path = write("big", bytes);
  ::chmod(path.c_str(), 0640);

  auto whole = readFileCapped(path, bytes.size());
  ASSERT_TRUE(whole) << errorName(whole.error().error);
  EXPECT_EQ(whole->text, bytes);
  EXPECT_EQ(whole->mode, 0640u);

  auto over = readFileCapped(path, bytes.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().error, Error::FileTooBig);
  EXPECT_FALSE(over.error().whileOpening);
}

TEST_F(FileReadTest, FailuresNameTheCauseAndWhetherOpeningFailed) {
  const std::string file = write("plain", "text");
  struct Case {
    std::string path;
    Error error;
    bool whileOpening;
  };
  const Case cases[] = {
      {(dir_ / "missing").string(), Error::FileNotFound, true},
      // A file where a folder should be is told apart from a missing file.
      {file + "/inside", Error::NotDir, true},
      {dir_.str(), Error::IsDir, false},
      {std::string("pla\0in", 6), Error::BadPathName, true},
  };
  for (const Case& c : cases) {
    auto read = readFileCapped(c.path, 1024);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().error, c.error) << c.path;
    EXPECT_EQ(read.error().whileOpening, c.whileOpening) << c.path;
  }
}

TEST_F(FileReadTest, ReadBelowRefusesAFileOfTheLimitItself) {
  const std::string path = write("limit", std::string(64, '1'));
  EXPECT_EQ(readFileBelow(path, 65)->text.size(), 64u);
  auto refused = readFileBelow(path, 64);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::StreamTooLong);
  EXPECT_EQ(readFileBelow((dir_ / "none").string(), 64).error(), Error::FileNotFound);
}

TEST_F(FileReadTest, AFailedOpenLeavesTheOperationAndPathForTheDebugLog) {
  testing::LogCapture capture(log::Style::kPlain, log::Level::kDebug);
  const std::string path = (dir_ / "gone\x01").string();
  EXPECT_EQ(readFileCapped(path, 16).error().error, Error::FileNotFound);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_TRUE(line.starts_with("debug(posix): open " + dir_.str() + "/gone")) << line;
  EXPECT_NE(line.find("(error.FileNotFound)"), std::string::npos) << line;
  // The path is a peer's text in some callers: its control bytes never reach the log raw.
  EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
}

TEST_F(FileReadTest, DescriptorOwnerClosesOnceAndReportsTheClose) {
  const std::string path = write("fd", "x");
  UniqueFd first(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(first.valid());
  const int number = first.get();
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.get(), number);
  EXPECT_TRUE(second.close());
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(::fcntl(number, F_GETFD), -1);
  // Closing nothing is no failure; a number that was never open is.
  EXPECT_TRUE(second.close());
  EXPECT_EQ(UniqueFd(number).close().error(), Error::InputOutput);
}

}  // namespace
}  // namespace korvane
