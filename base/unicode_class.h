#pragma once
// The few Unicode character classes that checks of names need, as fixed tables of
// Unicode 15: White_Space, and the characters that show nothing of their own or
// steer how the text around them shows (general categories Cc, Cf, Zl and Zp: control
// codes, format characters such as the bidirectional overrides and zero-width
// joiners, and the line and paragraph separators).

namespace korvane {

// Unicode's White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeWhiteSpace(char32_t codePoint);

// General category Cc, Cf, Zl or Zp.
bool isControlOrFormat(char32_t codePoint);

}  // namespace korvane
