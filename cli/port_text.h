#pragma once
// Port numbers typed on a command line or in an environment variable.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::cli {

// An unsigned 16-bit decimal number, 0 to 65535: a leading "+" is accepted, single
// underscores between digits are ignored (8_080), and a minus sign followed only by
// zeros reads as 0. None for anything else (65536, abc, -1, an empty text).
std::optional<std::uint16_t> parsePortText(std::string_view text);

}  // namespace korvane::cli
