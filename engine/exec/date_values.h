#pragma once
// Dates as the engine keeps them: a `long` of milliseconds since
// 1970-01-01T00:00:00 UTC, in the proleptic Gregorian calendar.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace korvane::exec {

// Days from 1970-01-01 to the given civil date (negative before it).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

// "YYYY-MM-DD", optionally followed by "T" or a space and "hh:mm:ss", an optional
// fraction of which the first three digits count, and an optional "Z" (what follows
// it is not read). The day must
// exist in its month (2024-02-31 does not); a second of 60 is accepted. Anything
// else, a numeric zone offset included, is InvalidDateFormat.
Result<std::int64_t> parseDateText(std::string_view text);

// The milliseconds of "second", "minute", "hour" or "day"; none for any other name.
std::optional<std::int64_t> timeUnitMillis(std::string_view unit);

}  // namespace korvane::exec
