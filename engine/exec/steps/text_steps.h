#pragma once
// The arithmetic of the text and conversion steps, apart from their handlers so that
// the extremes (positions near the 64-bit limits, texts longer than an int can count,
// number texts of every form) can be checked without running a traversal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

// The range [first, last) of characters that substring(start, end) takes from a text
// of `size` characters: a negative position counts from the end (-2 is the last two),
// both are clamped into 0..size, end is raised to start; no end means the end of the
// text.
std::pair<std::size_t, std::size_t> substringRange(std::size_t size, std::int64_t start,
                                                   std::optional<std::int64_t> end);

// The `int` length of a text of `size` characters; Overflow when an int cannot hold it.
Result<values::GremlinValue> textLengthValue(std::size_t size);

// asNumber's integer reading of a whole text: an optional sign, then decimal digits
// with underscores allowed between two digits; none when the form is wrong or the
// value does not fit 64 bits.
std::optional<std::int64_t> parseIntegerText(std::string_view text);

// asNumber's floating reading of a whole text: an optional sign, then a decimal number
// (point, fraction and exponent optional), a hexadecimal one (0x, digits, optional
// point and binary exponent p) or inf, infinity, nan in any case; underscores only
// between digits; no whitespace. Rounded to the nearest double.
std::optional<double> parseFloatText(std::string_view text);

}  // namespace korvane::exec::steps
