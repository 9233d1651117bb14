#pragma once
// The orders every layer shares where values of two kinds meet: an integer against a
// double without rounding the integer, and byte strings as unsigned bytes. The value
// order, the predicates and storage's property match all compare through these, so a
// filter, an index and a sort never disagree about which of two values is smaller.

#include <cmath>
#include <compare>
#include <cstdint>
#include <string_view>

namespace korvane {

// 2^63 as a double: every double at or above it is above every int64, and every
// double below its negation is below every int64.
inline constexpr double kDoubleTwoTo63 = 9223372036854775808.0;

// Whether a whole (truncated) double converts to an int64 without overflow; NaN and
// the infinities do not.
inline bool wholeDoubleFitsInt64(double whole) {
  return whole >= -kDoubleTwoTo63 && whole < kDoubleTwoTo63;
}

// `integer` against `real` exactly; unordered when `real` is NaN.
inline std::partial_ordering compareIntegerToDouble(std::int64_t integer, double real) {
  if (std::isnan(real)) return std::partial_ordering::unordered;
  if (real >= kDoubleTwoTo63) return std::partial_ordering::less;
  if (real < -kDoubleTwoTo63) return std::partial_ordering::greater;
  // Within the 64-bit range the floor converts exactly; the fraction breaks ties.
  const double floor = std::floor(real);
  const auto whole = static_cast<std::int64_t>(floor);
  if (integer != whole) return integer <=> whole;
  return floor == real ? std::partial_ordering::equivalent : std::partial_ordering::less;
}

// Byte order (bytes as unsigned), a shorter prefix first.
inline std::strong_ordering compareBytes(std::string_view a, std::string_view b) {
  return a.compare(b) <=> 0;
}

}  // namespace korvane
