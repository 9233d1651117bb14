#pragma once
// Dates as KorvaneDB keeps them: a count of milliseconds since
// 1970-01-01T00:00:00 UTC, in the proleptic Gregorian calendar. The query text's
// datetime() literal and the date steps read date texts through the one reader here.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace korvane {

// Days from 1970-01-01 to the given civil date (negative before it).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

// "YYYY-MM-DD", optionally followed by "T" or a space and "hh:mm:ss", an optional
// fraction of which the first three digits count, and an optional "Z" (what follows
// it is not read). The day must exist in its month (2024-02-31 does not); a second
// of 60 is accepted. Anything else, a numeric zone offset included, is
// InvalidDateFormat.
Result<std::int64_t> parseDateText(std::string_view text);

}  // namespace korvane
