#include "base/unicode_class.h"

#include <algorithm>
#include <iterator>

namespace korvane {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Sorted, not overlapping.
constexpr Range kWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Cc (U+0000..U+001F, U+007F..U+009F), Cf, Zl (U+2028) and Zp (U+2029). Sorted, not
// overlapping.
constexpr Range kControlOrFormat[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

template <std::size_t N>
constexpr bool sortedApart(const Range (&ranges)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    if (i > 0 && ranges[i - 1].last >= ranges[i].first) return false;
  }
  return true;
}
static_assert(sortedApart(kWhiteSpace));
static_assert(sortedApart(kControlOrFormat));

template <std::size_t N>
bool within(const Range (&ranges)[N], char32_t codePoint) {
  // The first range that does not end before the code point.
  const Range* found =
      std::lower_bound(std::begin(ranges), std::end(ranges), codePoint,
                       [](const Range& range, char32_t value) { return range.last < value; });
  return found != std::end(ranges) && found->first <= codePoint;
}

}  // namespace

bool isUnicodeWhiteSpace(char32_t codePoint) { return within(kWhiteSpace, codePoint); }

bool isControlOrFormat(char32_t codePoint) { return within(kControlOrFormat, codePoint); }

}  // namespace korvane
