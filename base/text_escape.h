#pragma once
// Text that came from outside (a peer, a server, a file) made safe to show on one
// terminal or log line: control characters and bytes that are not UTF-8 become
// visible escapes, so the text can neither drive a terminal nor start a line of
// its own.
//
//   bytes 0x00-0x1F and 0x7F               "\xHH" (line feed and tab kept in kTerminal)
//   C1 controls U+0080-U+009F (C2 80..9F)  "\u00HH"
//   a byte that starts no well-formed
//   UTF-8 sequence                         "\xHH"
//   everything else, backslashes included  unchanged
//
// Hex digits are lowercase. The escapes are for people to read; they are not meant
// to be reversed (a backslash in the text is not doubled).

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

enum class EscapeMode {
  // A terminal shows several lines: line feed and tab pass through.
  kTerminal,
  // One log record is one line: line feed and tab are escaped too.
  kOneLine,
};

// Appends `text` to `out` with the escapes above.
void appendEscapedText(std::string& out, std::string_view text, EscapeMode mode);

// Whether appendEscapedText would change `text`.
bool needsEscaping(std::string_view text, EscapeMode mode);

// At most the first `limit` bytes of `text`, shortened further to the last whole
// UTF-8 sequence so a cut never leaves half a character; the whole text when it
// fits.
std::string_view utf8Prefix(std::string_view text, std::size_t limit);

}  // namespace korvane
