/*
 * Runs parseByteSize over one table that pairs each text with the byte count or the exact error
 * expected. K, M and G are powers of 1024, in either case and with an optional B. Blanks around
 * the whole text are dropped, while anything else after the digits is a bad suffix.
 */
#include "cli/byte_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace korvane::cli {
namespace {

struct SizeCase {
  std::string text;
  Result<std::uint64_t> expected;
};

TEST(ParseByteSize, UnitsCaseBlanksAndErrors) {
  // 64 bits wide so the expected products do not wrap here: 17179869183 * 2^30 is 2^64 - 2^30 and
  // still fits, while one more gives exactly 2^64 and must be Overflow.
  const std::uint64_t kGiB = std::uint64_t{1} << 30;
  const SizeCase cases[] = {
      {"2GB", 2 * kGiB},
      {"2gb", 2 * kGiB},
      {"2Gb", 2 * kGiB},
      {"2g", 2 * kGiB},
      {"3M", 3u << 20},
      {"3mb", 3u << 20},
      {"64K", 65536},
      {"64kB", 65536},
      {"4096", 4096},
      {"0", 0},
      {"0K", 0},
      {"007", 7},
      {"  8M\t\r\n", 8u << 20},
      {"18446744073709551615", UINT64_MAX},
      // A blank between number and unit belongs to the unit.
      {"2 GB", fail(Error::InvalidSuffix)},
      {"1TB", fail(Error::InvalidSuffix)},
      {"1T", fail(Error::InvalidSuffix)},
      {"1GBB", fail(Error::InvalidSuffix)},
      {"1B", fail(Error::InvalidSuffix)},
      {"1.5G", fail(Error::InvalidSuffix)},
      {"12abc", fail(Error::InvalidSuffix)},
      {"GB", fail(Error::InvalidNumber)},
      {"-1", fail(Error::InvalidNumber)},
      {"+1", fail(Error::InvalidNumber)},
      {"", fail(Error::EmptyInput)},
      {" \t\r\n", fail(Error::EmptyInput)},
      {"18446744073709551616", fail(Error::Overflow)},
      {"99999999999999999999999", fail(Error::Overflow)},
      // The number fits, the product does not.
      {"17179869184G", fail(Error::Overflow)},
      {"17179869183G", 17179869183ull * kGiB},
      {"18014398509481984K", fail(Error::Overflow)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseByteSize(c.text), c.expected) << "text: '" << c.text << "'";
  }
}

}  // namespace
}  // namespace korvane::cli
