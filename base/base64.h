#pragma once
// Standard base64 (RFC 4648: the alphabet A-Z a-z 0-9 + /, padded with '='), done by
// OpenSSL.

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// 4 * ceil(n / 3) characters, padded.
std::string base64Encode(std::string_view bytes);

// The bytes of a strict base64 text: a length that is a multiple of 4, only
// alphabet characters, and '=' only as the last one or two characters. The empty
// text is the empty byte string. None for any other text (blanks and line breaks
// included).
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace korvane
