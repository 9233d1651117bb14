#pragma once
// Dates as the date steps read them: milliseconds since 1970-01-01T00:00:00 in the
// proleptic Gregorian calendar, no time zone.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// "YYYY-MM-DD", optionally followed by " " or "T" and "hh:mm:ss", then an optional
// ".fff…" fraction (milliseconds: the first three digits, no rounding) and an
// optional "Z" or "z" after which anything is ignored. InvalidDateFormat otherwise
// (months 1..12, days 1..31, hours below 24, minutes below 60, seconds up to 60).
Result<std::int64_t> parseDateText(std::string_view text);

// Days from 1970-01-01 to the given civil date (negative before it).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

// "second", "minute", "hour" and "day" in milliseconds; none for any other name (the
// step then fails with UnsupportedDateUnit).
std::optional<std::int64_t> timeUnitMillis(std::string_view unit);

// The name an argument carries: a text itself, the last step of a bytecode, the name
// of an argument-less predicate (a bare token); none for anything else.
std::optional<std::string_view> argumentKeyName(const query::GremlinValue& argument);

}  // namespace korvane::exec
