// The scratch id map and the link runs of the Layout B bulk loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_format.h"
#include "import/link_runs.h"
#include "import/scratch_id_map.h"
#include "support/temp_dir.h"

namespace korvane::import {
namespace {

namespace fs = std::filesystem;

// Exercises two disk-backed helpers of a bulk load: a map from label and id to a number, and a
// sorter that buffers link records, spills sorted runs when a limit is reached and merges them on
// flush. Map entries are put, committed and then looked up; link records are added and then handed
// to a callback in key order. Both helpers own a folder that goes away with them, so the tests
// keep its path past an inner block to check that.
TEST(ScratchIdMapTest, MapsIdsPerLabelAndReplacesRepeats) {
  korvane::testing::TempDir dir;
  auto map = ScratchIdMap::open(dir.str());
  ASSERT_TRUE(map) << errorName(map.error());
  ASSERT_TRUE((*map)->put(1, 7, 100));
  ASSERT_TRUE((*map)->put(2, 7, 200));
  ASSERT_TRUE((*map)->put(1, 7, 101));
  ASSERT_TRUE((*map)->commit());
  EXPECT_EQ((*map)->lookup(1, 7).value(), 101u);
  EXPECT_EQ((*map)->lookup(2, 7).value(), 200u);
  // A miss is a successful lookup whose value tests false, not an error.
  EXPECT_FALSE((*map)->lookup(1, 8).value());
}

TEST(ScratchIdMapTest, GrowsAsNeededAndRemovesOnlyItsOwnFolder) {
  korvane::testing::TempDir dir;
  fs::create_directory(dir / "_scratch_id_map.left");  // an earlier load's, not ours
  std::string path;
  {
    auto map = ScratchIdMap::open(dir.str(), 1 << 20);
    ASSERT_TRUE(map);
    path = (*map)->path();
    EXPECT_TRUE(path.starts_with((dir / "_scratch_id_map.").string()));
    EXPECT_NE(path, (dir / "_scratch_id_map.left").string());
    for (std::uint64_t i = 0; i < 200000; ++i) {
      ASSERT_TRUE((*map)->put(3, i, i + 1)) << i;
      // Commits after 50000, 100000, 150000 and 200000 puts, so the map outgrows its initial size
      // across several commits and the one after the loop has nothing pending.
      if (i % 50000 == 49999) {
        ASSERT_TRUE((*map)->commit());
      }
    }
    ASSERT_TRUE((*map)->commit());
    EXPECT_GT((*map)->mapSize(), std::uint64_t{1} << 20);
    for (std::uint64_t i = 0; i < 200000; i += 997) EXPECT_EQ((*map)->lookup(3, i).value(), i + 1);
    EXPECT_TRUE(fs::exists(path));
  }
  // Removal goes by the map's own path, not by the shared name prefix, so the folder of another
  // load survives.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(dir / "_scratch_id_map.left"));
}

// Copies each key, since the view is only relied on during the callback. A failed flush is
// reported with EXPECT because ASSERT needs a function returning void.
std::vector<std::string> drainKeys(LinkRuns& runs) {
  std::vector<std::string> keys;
  auto flushed = runs.flush([&](std::string_view key, std::uint64_t) -> Result<void> {
    keys.emplace_back(key);
    return {};
  });
  EXPECT_TRUE(flushed);
  return keys;
}

TEST(LinkRunsTest, RecordsComeOutInKeyOrder) {
  korvane::testing::TempDir dir;
  LinkRuns runs(dir.str());
  const LinkRecord later = makeLinkRecord(5, 1, 1, 6, 0x0102, 0);
  const LinkRecord earlier = makeLinkRecord(5, 1, 1, 6, 0x0101, 0);
  const LinkRecord in = makeLinkRecord(5, 2, 1, 5, 1, 0);
  const LinkRecord out = makeLinkRecord(5, 1, 1, 5, 1, 0);
  for (const auto& r : {later, in, earlier, out}) ASSERT_TRUE(runs.add(r));
  auto keys = drainKeys(runs);
  auto text = [](const LinkRecord& r) { return std::string(r.key.data(), r.key.size()); };
  // The second argument ranks above the fourth: `in` has 2 there and comes last, although its
  // fourth is smaller than that of `earlier` and `later`.
  EXPECT_EQ(keys, (std::vector<std::string>{text(out), text(earlier), text(later), text(in)}));
  EXPECT_EQ(runs.runsWritten(), 0u);
  // A flush empties the buffer, so a second one delivers nothing.
  EXPECT_TRUE(drainKeys(runs).empty());
}

TEST(LinkRunsTest, SpilledRunsMergeIntoOneOrderAndAreRemoved) {
  korvane::testing::TempDir dir;
  std::vector<LinkRecord> records;
  std::mt19937_64 random(1);
  for (std::uint64_t i = 1; i <= 1000; ++i) {
    // The other arguments repeat often; the running i tells the records apart, and the fixed seed
    // keeps the input the same on each run.
    records.push_back(makeLinkRecord(random() % 50, 1 + random() % 2, 1, random() % 50, i, i));
  }
  std::string folder;
  {
    LinkRuns runs(dir.str(), 64);
    for (const auto& r : records) ASSERT_TRUE(runs.add(r));
    // 1000 records at 64 per buffer fill about 15 runs.
    EXPECT_GT(runs.runsWritten(), 10u);
    folder = runs.runFolder();
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    auto flushed = runs.flush([&](std::string_view key, std::uint64_t value) -> Result<void> {
      seen.emplace_back(std::string(key), value);
      return {};
    });
    ASSERT_TRUE(flushed);
    EXPECT_EQ(*flushed, 1000u);
    std::sort(records.begin(), records.end(), compareLinkRecords);
    ASSERT_EQ(seen.size(), records.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, std::string(records[i].key.data(), 25));
      EXPECT_EQ(seen[i].second, records[i].value);
    }
    EXPECT_TRUE(fs::is_empty(folder));  // merged runs are gone at once
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(LinkRunsTest, ASpillBoundedByMemoryKeepsEveryRecord) {
  korvane::testing::TempDir dir;
  // Room for two records (33 bytes and a 16-byte handle each) at a time.
  LinkRuns runs(dir.str(), SIZE_MAX, 2 * 49);
  for (std::uint64_t i = 5; i >= 1; --i) ASSERT_TRUE(runs.add(makeLinkRecord(i, 1, 1, i, i, i)));
  // 5 and 4 fill the buffer, 3 pushes them out as a run, 1 pushes out 3 and 2, and 1 stays in
  // memory. The flush must therefore merge both runs with the buffered record.
  EXPECT_EQ(runs.runsWritten(), 2u);
  EXPECT_EQ(runs.buffered(), 1u);
  std::vector<std::uint64_t> values;
  auto flushed = runs.flush([&](std::string_view, std::uint64_t value) -> Result<void> {
    values.push_back(value);
    return {};
  });
  ASSERT_TRUE(flushed);
  EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

TEST(LinkRunsTest, RowValuesCarryNonZeroWeights) {
  using storage::layout_b::linkRowValue;
  char buffer[8];
  EXPECT_TRUE(linkRowValue(doubleBits(0.0), buffer).empty());
  // Negative zero has its sign bit set, so comparing the bits with 0 would not be enough to leave
  // it out.
  EXPECT_TRUE(linkRowValue(doubleBits(-0.0), buffer).empty());
  std::string_view value = linkRowValue(doubleBits(2.5), buffer);
  ASSERT_EQ(value.size(), 8u);
  EXPECT_EQ(loadLe64(value.data()), doubleBits(2.5));
  EXPECT_EQ(linkRowValue(doubleBits(std::nan("")), buffer).size(), 8u);
}

}  // namespace
}  // namespace korvane::import
