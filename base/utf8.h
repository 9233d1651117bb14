#pragma once
// UTF-8 checks. Valid means well-formed by RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace korvane {

bool isValidUtf8(std::string_view text);

// The number of code points in `text`, or InvalidUtf8.
Result<std::size_t> utf8CodePointCount(std::string_view text);

}  // namespace korvane
