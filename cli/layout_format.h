#pragma once
// The words of the "--layout" flag that the server and the administration tool share.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace korvane::cli {

inline constexpr std::uint8_t kLayoutFormatA = 1;
inline constexpr std::uint8_t kLayoutFormatB = 2;

// "modern", "b", "layout_b", "layout_b_v3" give kLayoutFormatB; "legacy" and
// "legacy_v2" give kLayoutFormatA after a deprecation line; any other word writes the
// valid words and fails with UnknownLayoutFormat. Words are case-sensitive.
Result<std::uint8_t> parseLayoutFormat(std::string_view text,
                                       const std::function<void(std::string_view)>& writeErr);

}  // namespace korvane::cli
