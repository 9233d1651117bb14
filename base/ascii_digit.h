#pragma once
// The ten digits of ASCII, whatever the locale says of other bytes.

namespace korvane {

inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace korvane
