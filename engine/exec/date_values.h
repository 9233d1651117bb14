#pragma once
// Dates as the engine keeps them: a `long` of milliseconds since
// 1970-01-01T00:00:00 UTC, in the proleptic Gregorian calendar (base/civil_date.h
// reads date texts).

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/civil_date.h"
#include "base/error.h"

namespace korvane::exec {

// The milliseconds of "second", "minute", "hour" or "day"; none for any other name.
std::optional<std::int64_t> timeUnitMillis(std::string_view unit);

}  // namespace korvane::exec
