// The external sort the index build and the bulk loader share: its order, its spills
// under both bounds, merges wider than one pass, damaged runs, and its folder.

#include "engine/storage/sorted_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "support/allocation_failures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;

Result<std::vector<std::string>> drainAll(SortedRuns& runs) {
  std::vector<std::string> rows;
  auto drained = runs.drain([&](std::string_view row) -> Result<void> {
    rows.emplace_back(row);
    return {};
  });
  if (!drained) return fail(drained.error());
  EXPECT_EQ(*drained, rows.size());
  return rows;
}

SortedRuns::Limits rowsAtMost(std::size_t rows) {
  SortedRuns::Limits limits;
  limits.maxRows = rows;
  return limits;
}

// Random rows of 0..20 bytes over few byte values (many shared prefixes, rows that
// are prefixes of others, repeats, bytes above 0x7f), in every spill shape: none, a
// few runs, and more runs than one merge takes.
TEST(SortedRunsTest, RowsComeOutInBytewiseOrderHoweverTheySpill) {
  std::mt19937_64 random(7);
  std::vector<std::string> rows;
  for (int i = 0; i < 3000; ++i) {
    std::string row(random() % 21, '\0');
    for (char& c : row) c = static_cast<char>("\x00\x01\x7f\x80\xff"[random() % 5]);
    rows.push_back(row);
  }
  std::vector<std::string> expected = rows;
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a) < std::string_view(b);
  });
  for (std::size_t perRun : {std::size_t{5000}, std::size_t{700}, std::size_t{20}}) {
    SCOPED_TRACE(perRun);
    korvane::testing::TempDir dir;
    SortedRuns runs(dir.str(), "_runs.", rowsAtMost(perRun));
    for (const std::string& row : rows) ASSERT_TRUE(runs.add(row));
    const std::size_t spilled = runs.spilledRuns().size();
    EXPECT_EQ(spilled, perRun == 5000 ? 0u : (rows.size() - 1) / perRun);
    auto out = drainAll(runs);
    ASSERT_TRUE(out) << errorName(out.error());
    EXPECT_EQ(*out, expected);
    if (spilled > 0) {
      EXPECT_TRUE(fs::is_empty(runs.folder()));  // merged files go at once
    }
    // Drained means empty: the next drain hands over only what came since.
    ASSERT_TRUE(runs.add("z"));
    EXPECT_EQ(drainAll(runs).value(), std::vector<std::string>{"z"});
  }
}

// An allocation that fails anywhere in an add, the spill it starts included, answers
// OutOfMemory; the rows added before are all still there, in order, afterwards.
TEST(SortedRunsTest, AnAddThatRunsOutOfMemoryKeepsEveryEarlierRow) {
  if (!korvane::testing::allocationFailuresAvailable()) GTEST_SKIP() << "operator new not replaced";
  for (std::uint64_t nth = 1; nth <= 40; ++nth) {
    SCOPED_TRACE(nth);
    korvane::testing::TempDir dir;
    SortedRuns runs(dir.str(), "_runs.", rowsAtMost(3));
    for (const char* row : {"d", "b", "c"}) ASSERT_TRUE(runs.add(row));
    korvane::testing::failAllocation(nth);
    auto added = runs.add("a");  // the fourth row spills the first three
    const bool failed = korvane::testing::allocationFailed();
    if (failed) {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error(), Error::OutOfMemory);
      ASSERT_TRUE(runs.add("a"));
    } else {
      ASSERT_TRUE(added);
    }
    EXPECT_EQ(drainAll(runs).value(), (std::vector<std::string>{"a", "b", "c", "d"}));
    if (!failed) break;
  }
}

TEST(SortedRunsTest, TheByteBoundCountsRowsAndHandles) {
  korvane::testing::TempDir dir;
  SortedRuns::Limits limits;
  limits.maxBytes = 3 * (10 + 16);
  SortedRuns runs(dir.str(), "_runs.", limits);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(runs.add(std::string(10, static_cast<char>('a' + i))));
  EXPECT_EQ(runs.spilledRuns(), (std::vector<std::uint64_t>{3, 3}));
  EXPECT_EQ(runs.buffered(), 1u);
  // A row longer than a run file can frame is refused, not cut.
  EXPECT_EQ(runs.add(std::string(SortedRuns::kMaxRowSize + 1, 'x')).error(), Error::KeyTooLong);
  EXPECT_TRUE(runs.add(std::string(SortedRuns::kMaxRowSize, 'x')));
  auto out = drainAll(runs);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 8u);
  EXPECT_EQ(out->back().size(), SortedRuns::kMaxRowSize);
}

TEST(SortedRunsTest, ARunCutInsideARowIsAnErrorNotAShorterRun) {
  for (std::uintmax_t cut : {1u, 2u, 3u}) {
    SCOPED_TRACE(cut);
    korvane::testing::TempDir dir;
    SortedRuns runs(dir.str(), "_runs.", rowsAtMost(2));
    for (std::string row : {"bb", "aa", "cc"}) ASSERT_TRUE(runs.add(row));
    const fs::path run = fs::path(runs.folder()) / "run_0.bin";
    ASSERT_EQ(fs::file_size(run), 8u);  // two rows of a 2-byte length and 2 bytes
    fs::resize_file(run, 8 - cut);
    auto out = drainAll(runs);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), Error::TruncatedRunFile);
  }
}

// A failed file call answers the file system's name for it, and the debug line
// says which call on which run file.
TEST(SortedRunsTest, ARunThatCannotBeReadIsNamedWithItsPath) {
  korvane::testing::TempDir dir;
  SortedRuns runs(dir.str(), "_runs.", rowsAtMost(2));
  for (std::string row : {"bb", "aa", "cc"}) ASSERT_TRUE(runs.add(row));
  const fs::path run = fs::path(runs.folder()) / "run_0.bin";
  fs::remove(run);
  korvane::testing::LogCapture logs;
  auto out = drainAll(runs);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), Error::FileNotFound);
  EXPECT_TRUE(logs.contains("open " + run.string() + ": No such file or directory"));
}

// The folder and its files go on success, after a failing sink, and when the sorter
// is dropped undrained; someone else's folder is neither used nor removed.
TEST(SortedRunsTest, TheRunFolderIsRemovedOnEveryPathAndOnlyOurs) {
  korvane::testing::TempDir dir;
  auto fill = [](SortedRuns& runs) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(runs.add(std::to_string(9 - i)));
  };
  std::string folder;
  {
    SortedRuns runs(dir.str(), "_runs.", rowsAtMost(3));
    fill(runs);
    folder = runs.folder();
    EXPECT_TRUE(fs::path(folder).filename().string().starts_with("_runs."));
    int seen = 0;
    auto failed = runs.drain([&](std::string_view) -> Result<void> {
      if (++seen == 4) return fail(Error::NoSpaceLeft);
      return {};
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::NoSpaceLeft);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(runs.buffered(), 0u);
  }
  EXPECT_FALSE(fs::exists(folder));
  {
    SortedRuns runs(dir.str(), "_runs.", rowsAtMost(3));
    fill(runs);
    folder = runs.folder();
  }
  EXPECT_FALSE(fs::exists(folder));

  fs::create_directory(dir / "theirs");
  SortedRuns theirs(dir.str(), "_runs.", rowsAtMost(1), (dir / "theirs").string());
  ASSERT_TRUE(theirs.add("a"));
  EXPECT_EQ(theirs.add("b").error(), Error::PathAlreadyExists);
  EXPECT_TRUE(fs::is_empty(dir / "theirs"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"theirs"});
}

}  // namespace
}  // namespace korvane::storage
