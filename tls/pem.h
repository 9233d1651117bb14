#pragma once
// The text layer of certificate and key files: PEM blocks (RFC 7468) and the
// base64 inside them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::tls {

// The body of the first block labelled `label` that begins at or after `from`: the
// text between its begin line and its end line, and where the text after the end
// line starts. Nothing when no begin line follows `from`; `endMissing` is set when
// a begin line has no end line after it.
struct PemBlock {
  std::string_view body;
  std::size_t next = 0;
};
std::optional<PemBlock> findPemBlock(std::string_view text, std::string_view label,
                                     std::size_t from, bool& endMissing);

// Standard base64 with padding; blanks, tabs, CR and LF are skipped anywhere.
// Errors: InvalidCharacter (a byte outside the alphabet, or "=" before the end),
// InvalidPadding (a length that is not a whole number of quads, or padding of more
// than two), NoSpaceLeft (more than `maxBytes` decoded bytes).
Result<std::string> decodeBase64(std::string_view text, std::size_t maxBytes);

}  // namespace korvane::tls
