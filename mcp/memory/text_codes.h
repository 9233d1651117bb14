#pragma once
// The text encodings and normalisers the memory tools and the document memory share.
// All work on bytes; none fails (running out of memory throws std::bad_alloc).

#include <string>
#include <string_view>

namespace korvane::mcp::memory {

// Bytes 0x00-0x1F, '"', '%', '\'', '\\' and 0x7F as "%" and two upper-case hex
// digits; every other byte as it is. The result holds no quote and no backslash.
std::string percentEncode(std::string_view text);

// The inverse of percentEncode, lenient: "%" and two hex digits (either case) become
// that byte; a "%" without two hex digits after it is copied as it is.
std::string percentDecode(std::string_view text);

// Every byte but A-Z, a-z, 0-9, '-', '.', '_' and '~' as "%" and two upper-case hex
// digits.
std::string uriEncode(std::string_view text);

// At most `maxBytes` bytes of `text`, never ending inside a UTF-8 sequence.
std::string truncateUtf8(std::string_view text, std::size_t maxBytes);

// Lower-cased (A-Z only), runs of blanks (space, tab, line feed, carriage return)
// made one space, the ends trimmed, then any of  .,;:!?()[]{}"'`*_ and space removed
// from both ends.
std::string normalizeWords(std::string_view text);

// normalizeWords, then one leading article ("the ", "an " or "a ") removed when at
// least two bytes follow it.
std::string conceptKey(std::string_view text);

}  // namespace korvane::mcp::memory
