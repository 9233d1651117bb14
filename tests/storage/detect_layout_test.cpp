#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/storage/store_open.h"
#include "lmdb_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

using storage::testing::RawTables;
using storage::testing::writeRawEnv;

struct ProbeCase {
  const char* name;
  RawTables tables;
  Result<StorageLayout> expected;
};

TEST(DetectLayout, ReadsTheFormatMarks) {
  const ProbeCase cases[] = {
      {"unnamed mark", {{"", {{"_meta:storage_format", "layout_b_v3"}}}}, StorageLayout::kLayoutB},
      {"unknown unnamed mark",
       {{"", {{"_meta:storage_format", "layout_b_v2"}}}, {"edge_labels", {}}},
       fail(Error::StorageFormatUnknown)},
      {"b_catalog mark",
       {{"b_catalog", {{"meta:storage_format", "layout_b_v3"}}}},
       StorageLayout::kLayoutB},
      {"b_catalog second key",
       {{"b_catalog", {{"meta:storage_format", "other"}, {"_meta:storage_format", "layout_b_v3"}}}},
       StorageLayout::kLayoutB},
      {"older catalog table",
       {{"catalog", {{"_meta:storage_format", "layout_b_v3"}}}},
       StorageLayout::kLayoutB},
      {"catalog with another value only",
       {{"b_catalog", {{"meta:storage_format", "x"}}}},
       fail(Error::StorageFormatUnknown)},
      {"edge_labels without key", {{"edge_labels", {{"lperson", "x"}}}}, StorageLayout::kLayoutA},
      {"edge_labels with id",
       {{"edge_labels", {{"_meta:edge_key_format", "id"}}}},
       StorageLayout::kLayoutA},
      {"edge_labels with other format",
       {{"edge_labels", {{"_meta:edge_key_format", "pair"}}}},
       fail(Error::StorageFormatUnknown)},
      {"no marks, no edge_labels",
       {{"", {{"something", "else"}}}},
       fail(Error::StorageFormatUnknown)},
      // A data file that holds nothing: the open creates it anew, the probe knows no
      // layout.
      {"nothing at all", {}, fail(Error::StorageFormatUnknown)},
      // A key named like a table but holding plain data is not a table.
      {"edge_labels as a plain key",
       {{"", {{"edge_labels", "x"}}}},
       fail(Error::StorageFormatUnknown)},
  };
  for (const auto& c : cases) {
    korvane::testing::TempDir dir;
    writeRawEnv(dir.str(), c.tables);
    auto result = detectLayout(dir.str());
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.name;
    if (result) {
      EXPECT_EQ(*result, *c.expected) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.expected.error()) << c.name;
    }
  }
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DetectLayout, WritesNothingIntoTheDatabase) {
  korvane::testing::TempDir dir;
  writeRawEnv(dir.str(), {{"edge_labels", {{"a", "b"}}}});
  std::string before = fileBytes(dir / "data.mdb");
  ASSERT_EQ(detectLayout(dir.str()).value(), StorageLayout::kLayoutA);
  EXPECT_EQ(fileBytes(dir / "data.mdb"), before);
}

// Refused by the folder's claim, before LMDB is asked.
TEST(DetectLayout, MissingFolderIsFileNotFound) {
  korvane::testing::TempDir dir;
  EXPECT_EQ(detectLayout((dir / "absent").string()).error(), Error::FileNotFound);
}

TEST(PageSize, FollowsLmdbsRule) {
  for (std::int32_t good : {256, 512, 4096, 65536}) EXPECT_TRUE(checkPageSize(good)) << good;
  korvane::testing::LogCapture logs;
  for (std::int32_t bad : {0, -4096, 128, 3000, 65537, 131072, 4097}) {
    auto result = checkPageSize(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), Error::InvalidPageSize);
  }
  EXPECT_TRUE(logs.contains("(lmdb): invalid LMDB page size 3000: Invalid argument"));
}

}  // namespace
}  // namespace korvane::storage
