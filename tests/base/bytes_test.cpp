#include <gtest/gtest.h>

#include <limits>

#include "base/byte_order.h"
#include "base/checked_math.h"
#include "base/utf8.h"

namespace korvane {
namespace {

TEST(ByteOrderTest, BigAndLittleEndianLayouts) {
  std::string out;
  appendBe32(out, 0x01020304);
  appendLe32(out, 0x01020304);
  appendBe16(out, 0xA0B0);
  appendBe64(out, 0x1122334455667788ULL);
  EXPECT_EQ(out, std::string("\x01\x02\x03\x04\x04\x03\x02\x01\xA0\xB0"
                             "\x11\x22\x33\x44\x55\x66\x77\x88",
                             18));
  EXPECT_EQ(loadBe32(out.data()), 0x01020304u);
  EXPECT_EQ(loadLe32(out.data() + 4), 0x01020304u);
  EXPECT_EQ(loadBe16(out.data() + 8), 0xA0B0u);
  EXPECT_EQ(loadBe64(out.data() + 10), 0x1122334455667788ULL);
  EXPECT_EQ(loadLe64(out.data() + 10), 0x8877665544332211ULL);
}

TEST(Utf8Test, ValidAndInvalidSequences) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t codePoints;
  };
  const Case cases[] = {
      {"", true, 0},
      {"abc", true, 3},
      {"h\xC3\xA9llo", true, 5},       // é
      {"\xE2\x82\xAC", true, 1},       // €
      {"\xF0\x9F\x98\x80", true, 1},   // emoji
      {"\xC3", false, 0},              // truncated
      {"\xC0\xAF", false, 0},          // overlong '/'
      {"\xE0\x80\xAF", false, 0},      // overlong
      {"\xED\xA0\x80", false, 0},      // surrogate
      {"\xF4\x90\x80\x80", false, 0},  // above U+10FFFF
      {"\xFF", false, 0},
      {"a\x80", false, 0},  // stray continuation
      {std::string("a\0b", 3), true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
    auto count = utf8CodePointCount(c.text);
    if (c.valid) {
      ASSERT_TRUE(count.has_value());
      EXPECT_EQ(*count, c.codePoints);
    } else {
      ASSERT_FALSE(count.has_value());
      EXPECT_EQ(count.error(), Error::InvalidUtf8);
    }
  }
}

TEST(CheckedMathTest, OverflowIsAnError) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(checkedAdd<std::int64_t>(kMax - 1, 1).value(), kMax);
  EXPECT_EQ(checkedAdd<std::int64_t>(kMax, 1).error(), Error::Overflow);
  EXPECT_EQ(checkedSub<std::int64_t>(std::numeric_limits<std::int64_t>::min(), 1).error(),
            Error::Overflow);
  EXPECT_EQ(checkedMul<std::int32_t>(1 << 16, 1 << 16).error(), Error::Overflow);
}

}  // namespace
}  // namespace korvane
