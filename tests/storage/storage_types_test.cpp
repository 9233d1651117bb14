#include "engine/storage/storage_types.h"

#include <gtest/gtest.h>

#include "engine/storage/database_name.h"
#include "engine/storage/property_value.h"

namespace korvane::storage {
namespace {

TEST(LayoutOption, MapsEveryTextAndWarnsForTheOldLayout) {
  struct Case {
    const char* text;
    std::optional<StorageLayout> layout;
    bool warns;
  };
  const Case cases[] = {
      {"modern", StorageLayout::kLayoutB, false},
      {"b", StorageLayout::kLayoutB, false},
      {"layout_b", StorageLayout::kLayoutB, false},
      {"layout_b_v3", StorageLayout::kLayoutB, false},
      {"legacy", StorageLayout::kLayoutA, true},
      {"legacy_v2", StorageLayout::kLayoutA, true},
      {"", std::nullopt, false},
      {"B", std::nullopt, false},
      {"Modern", std::nullopt, false},
      {"a", std::nullopt, false},
      {"layout_b ", std::nullopt, false},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto result = parseLayoutOption(c.text);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (c.layout) {
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(*result, *c.layout) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), Error::UnknownLayoutFormat) << c.text;
    }
    EXPECT_EQ(err, c.warns ? "warning: --layout legacy is deprecated; legacy storage format will "
                             "be removed in a future release\n"
                           : "")
        << c.text;
  }
}

TEST(ReservedKeys, OnlyTheThreePrefixesWithTheirColons) {
  for (const char* key :
       {"user:", "user:alice", "meta:", "meta:storage_format", "_meta:", "_meta:wal_applied"}) {
    EXPECT_TRUE(isReservedKey(key)) << key;
  }
  for (const char* key :
       {"user", "meta", "_meta", "", "use", "idx:vertex::name", "User:x", "xuser:", "_meta"}) {
    EXPECT_FALSE(isReservedKey(key)) << key;
  }
}

TEST(DatabaseName, RefusesNamesThatCouldLeaveTheDataFolder) {
  for (std::string_view bad :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\\b"),
        std::string_view("..\\x"), std::string_view("a\0b", 3), std::string_view("\0", 1),
        std::string_view("../etc")}) {
    auto result = checkDatabaseName(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), Error::BadPathName);
  }
  for (std::string_view good :
       {"default", "...", ".hidden", "a.b", "db-1", "x..y", "Exchange", "exchange2"}) {
    EXPECT_TRUE(checkDatabaseName(good)) << good;
  }
  // The folder of server-side import and export files is not a database.
  auto exchange = checkDatabaseName("exchange");
  ASSERT_FALSE(exchange);
  EXPECT_EQ(exchange.error(), Error::ReservedName);
}

TEST(PropertyValue, KindsTagsAndEquality) {
  EXPECT_EQ(PropertyValue::ofNull().tag(), 0);
  EXPECT_EQ(PropertyValue::ofString("x").tag(), 1);
  EXPECT_EQ(PropertyValue::ofInteger(1).tag(), 2);
  EXPECT_EQ(PropertyValue::ofLong(1).tag(), 3);
  EXPECT_EQ(PropertyValue::ofFloat(1).tag(), 4);
  EXPECT_EQ(PropertyValue::ofDouble(1).tag(), 5);
  EXPECT_EQ(PropertyValue::ofBoolean(true).tag(), 6);
  EXPECT_EQ(PropertyValue::ofVertexId(1).tag(), 7);
  EXPECT_EQ(PropertyValue::ofEdgeId(1).tag(), 8);
  EXPECT_EQ(PropertyValue::ofSymbolic("x").tag(), 9);
  EXPECT_EQ(propertyKindName(PropertyKind::kNull), "null_val");
  EXPECT_EQ(propertyKindName(PropertyKind::kVertexId), "vertex_id");

  EXPECT_EQ(PropertyValue::ofString("a"), PropertyValue::ofString("a"));
  EXPECT_NE(PropertyValue::ofString("a"), PropertyValue::ofSymbolic("a"));
  EXPECT_NE(PropertyValue::ofInteger(1), PropertyValue::ofLong(1));
  EXPECT_NE(PropertyValue::ofVertexId(1), PropertyValue::ofEdgeId(1));
  EXPECT_EQ(PropertyValue::ofBoolean(false), PropertyValue::ofBoolean(false));
}

TEST(Capabilities, LayoutValuesAndTheDefault) {
  EXPECT_FALSE(kLayoutACapabilities.neighboursAlwaysExist());
  EXPECT_TRUE(kLayoutBCapabilities.neighboursAlwaysExist());
  EXPECT_FALSE(kDefaultCapabilities.neighboursAlwaysExist());
  EXPECT_EQ(kDefaultCapabilities.flags[5], 1);
}

}  // namespace
}  // namespace korvane::storage
