/*
 * Maps a unit name to its fixed length; the match is exact, so "days" gives none.
 */
#include "engine/exec/date_values.h"

namespace korvane::exec {

std::optional<std::int64_t> timeUnitMillis(std::string_view unit) {
  if (unit == "second") return 1000;
  if (unit == "minute") return 60000;
  if (unit == "hour") return 3600000;
  if (unit == "day") return 86400000;
  return std::nullopt;
}

}  // namespace korvane::exec
