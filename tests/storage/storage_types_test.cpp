/*
 * Pins down the storage layer's small value types and name checks as tables of accepted and
 * refused inputs. The layout option, reserved key and database name checks are each driven by
 * loops that stream the input into the failure message, so a failing row names itself. Refusals
 * are compared by error code as well as by failure, because the callers are told apart by it: a
 * malformed name gives BadPathName, a well-formed but taken one ReservedName. The last two tests
 * fix the numbers and flags of property values and layout capabilities. The tests share no state
 * and can run in any order.
 */
#include "engine/storage/storage_types.h"

#include <gtest/gtest.h>

#include "engine/storage/database_name.h"
#include "engine/storage/property_value.h"

namespace korvane::storage {
namespace {

// Matching is exact: case counts, a trailing space is not trimmed, and the short form "b" has no
// counterpart "a". The legacy spellings still parse successfully; they differ from the modern ones
// in the layout they give and in the warning.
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
    // The capture spans just this call, so the text compared below comes from the parser. It is
    // ended before the first ASSERT can leave the test, because gtest allows one stderr capture at
    // a time.
    auto result = parseLayoutOption(c.text);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (c.layout) {
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(*result, *c.layout) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), Error::UnknownLayoutFormat) << c.text;
    }
    // The whole of stderr is compared, not searched, so a modern or refused text must print
    // nothing and a legacy one must print its warning exactly once.
    EXPECT_EQ(err, c.warns ? "warning: --layout legacy is deprecated; legacy storage format will "
                             "be removed in a future release\n"
                           : "")
        << c.text;
  }
}

// The colon is part of the prefix, so "user:" alone is reserved while "user" is not. The match is
// case-sensitive and anchored at the start, which is why "User:x" and "xuser:" are free.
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
  // The views with an explicit length keep their NUL byte. Built from a plain literal, "a\0b"
  // would end at the NUL and test the valid name "a" instead.
  for (std::string_view bad :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\\b"),
        std::string_view("..\\x"), std::string_view("a\0b", 3), std::string_view("\0", 1),
        std::string_view("../etc")}) {
    auto result = checkDatabaseName(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), Error::BadPathName);
  }
  // Dots are refused just as the whole names "." and "..", so "...", ".hidden" and "x..y" pass.
  // "Exchange" and "exchange2" show that the reserved name is matched whole and with its case.
  for (std::string_view good : {"default", "...", ".hidden", "a.b", "db-1", "x..y", "Exchange",
                                "exchange2", "my db", "a\u00a0b", "donn\u00e9es", "\u65e5\u672c",
                                "\U0001f680", "\u05e9\u05dc\u05d5\u05dd", "x\u2000y"}) {
    EXPECT_TRUE(checkDatabaseName(good)) << good;
  }
  // The folder of server-side import and export files is not a database.
  auto exchange = checkDatabaseName("exchange");
  ASSERT_FALSE(exchange);
  EXPECT_EQ(exchange.error(), Error::ReservedName);
}

// A name must read back as what it is: no white space at its ends, no control or
// format character anywhere (the whole of each category, at its first and last code
// point and in its one- to four-byte forms), and UTF-8 throughout.
TEST(DatabaseName, RefusesNamesThatDoNotReadAsWritten) {
  // The raw byte in "a\x80" stands last because a hex escape swallows all hex digits after it:
  // "a\x80b" would be read as the single escape \x80b.
  const std::string_view bad[] = {
      // White space at either end, of every kind Unicode names.
      " ", "local ", " local", "\tlocal", "local\n", "local\v", "local\f", "local\r", "local\u0085",
      "\u00a0local", "local\u1680", "\u2000local", "local\u200a", "local\u2028", "local\u202f",
      "local\u205f", "\u3000local",
      // Controls and format characters, inside a name as well as at its ends.
      "a\u0001b", "a\u001fb", "a\u007fb", "a\u0080b", "a\u009fb", "a\u00adb", "a\u0600b",
      "a\u0605b", "a\u061cb", "a\u06ddb", "a\u070fb", "a\u0890b", "a\u0891b", "a\u08e2b",
      "a\u180eb", "a\u200bb", "a\u200fb", "a\u2028b", "a\u2029b", "a\u202ab",
      "\u202e"
      "evil",
      "a\u2060b", "a\u2064b", "a\u2066b", "a\u206fb", "a\ufeffb", "a\ufff9b", "a\ufffbb",
      "a\U000110bdb", "a\U000110cdb", "a\U00013430b", "a\U0001343fb", "a\U0001bca0b",
      "a\U0001bca3b", "a\U0001d173b", "a\U0001d17ab", "a\U000e0001b", "a\U000e0020b",
      "a\U000e007fb",
      // Not UTF-8: a stray continuation byte, an encoded surrogate, a cut sequence.
      "a\x80", "a\xed\xa0\x80", "\xe2\x80"};
  for (std::string_view name : bad) {
    auto result = checkDatabaseName(name);
    // PrintToString escapes unprintable bytes, so a failure on a control character or broken UTF-8
    // can still be read in the test log.
    ASSERT_FALSE(result) << ::testing::PrintToString(std::string(name));
    EXPECT_EQ(result.error(), Error::BadPathName);
  }
  // The neighbours of those ranges are ordinary characters.
  for (std::string_view good :
       {"a\u00acb",     "a\u00aeb",     "a\u0606b",     "a\u061bb",     "a\u061db", "a\u0892b",
        "a\u180fb",     "a\u200ab",     "a\u2010b",     "a\u2027b",     "a\u202fb", "a\u205fb",
        "a\u2065b",     "a\u2070b",     "a\ufefeb",     "a\ufff8b",     "a\ufffcb", "a\U00013440b",
        "a\U0001d172b", "a\U0001d17bb", "a\U000e0002b", "a\U000e0080b", "a b",      "a\u3000b"}) {
    // U+200A, U+202F, U+205F and U+3000 pass here because they stand inside the name; at an end
    // the table above refuses them. The line and paragraph separators U+2028 and U+2029 are
    // refused inside as well.
    EXPECT_TRUE(checkDatabaseName(good)) << ::testing::PrintToString(std::string(good));
  }
}

// Tags are pinned one by one, so inserting or reordering a kind fails here rather than silently
// renumbering the others.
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
  // Equality takes in the kind as well as the payload: the same text or the same number under two
  // kinds makes two different values.
  EXPECT_NE(PropertyValue::ofString("a"), PropertyValue::ofSymbolic("a"));
  EXPECT_NE(PropertyValue::ofInteger(1), PropertyValue::ofLong(1));
  EXPECT_NE(PropertyValue::ofVertexId(1), PropertyValue::ofEdgeId(1));
  EXPECT_EQ(PropertyValue::ofBoolean(false), PropertyValue::ofBoolean(false));
}

// The default capabilities side with layout A on neighbours: a caller that does not know the
// layout must not assume that a neighbour exists.
TEST(Capabilities, LayoutValuesAndTheDefault) {
  EXPECT_FALSE(kLayoutACapabilities.neighboursAlwaysExist());
  EXPECT_TRUE(kLayoutBCapabilities.neighboursAlwaysExist());
  EXPECT_FALSE(kDefaultCapabilities.neighboursAlwaysExist());
  EXPECT_EQ(kDefaultCapabilities.flags[5], 1);
}

}  // namespace
}  // namespace korvane::storage
