#pragma once
// How the embedded engine reads a quoted string in Gremlin text, asked of its lexer
// rather than assumed, so that texts built for it keep meaning what they say when
// the lexer's rules change.

namespace korvane::access {

enum class LiteralSyntax {
  // The bytes between a quote and the next quote of the same kind, taken as they
  // stand: no escape sequences, so a literal can hold any byte but its own quote.
  kNoEscapes,
  // A backslash escapes the character after it ("\'", "\\" and the JSON-like forms),
  // so a literal can hold every byte once backslashes and its quote are escaped.
  kBackslashEscapes,
};

// The engine's rule, found once by lexing a probe text.
LiteralSyntax engineLiteralSyntax();

}  // namespace korvane::access
