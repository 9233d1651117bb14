#pragma once
// Text from input files and peers as log lines show it: line ends and other control
// bytes (tab excepted) escaped, so that one record stays one line.

#include <string>
#include <string_view>

namespace korvane::import {

std::string logText(std::string_view text);

}  // namespace korvane::import
