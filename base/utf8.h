#pragma once
// UTF-8 checks. Valid means well-formed by RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane {

bool isValidUtf8(std::string_view text);

// The length (1 to 4) of the well-formed sequence that starts at text[at], or 0 when
// none starts there (a stray continuation byte, an overlong form, a surrogate, a
// value above U+10FFFF, or a sequence cut short by the end of `text`).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// The code point of the well-formed sequence of `length` bytes (as utf8SequenceLength
// gave it) that starts at text[at].
char32_t decodeUtf8Sequence(std::string_view text, std::size_t at, std::size_t length);

// Appends the UTF-8 bytes of a code point up to U+10FFFF; a surrogate is written in
// the same three-byte form as any other code point below U+10000.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// The number of code points in `text`, or InvalidUtf8.
Result<std::size_t> utf8CodePointCount(std::string_view text);

}  // namespace korvane
