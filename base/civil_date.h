#pragma once
// Dates as KorvaneDB keeps them: a count of milliseconds since
// 1970-01-01T00:00:00 UTC, in the proleptic Gregorian calendar. The query text's
// datetime() literal and the date steps read date texts through the one reader here,
// and every place that shows a date writes it with the one writer here.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane {

// Days from 1970-01-01 to the given civil date (negative before it).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

// An ISO-8601 date text:
//   YYYY-MM-DD                      midnight UTC of that day
//   YYYY-MM-DD{T| }hh:mm[:ss[.f]]   that time, UTC unless a zone follows
// where the zone is "Z" (what follows it is not read) or a numeric offset, "+hh",
// "+hh:mm" or "+hhmm" (or with "-"), of at most 18 hours, which ends the text. Of the
// fraction the first three digits count. The day must exist in its month (2024-02-31
// does not); a second of 60 is accepted. Anything else is InvalidDateFormat.
Result<std::int64_t> parseDateText(std::string_view text);

// The ISO-8601 text of a date in UTC as Gremlin shows one: "2023-08-02T00:00Z",
// seconds only when the second or the milliseconds are not zero ("…T00:00:20Z"),
// milliseconds only when they are not ("…T00:00:00.500Z"). A year past 9999 is
// written with a "+", one before year 0 with a "-". parseDateText reads every text
// this writes for years 0 to 9999.
std::string formatDateText(std::int64_t millis);

}  // namespace korvane
