#pragma once
// Tokens of Gremlin text. Tokens point into the script; nothing is copied.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::gremlin {

enum class TokenKind : std::uint8_t {
  kIdentifier = 0,
  kStringLiteral = 1,
  kNumber = 2,
  kDot = 3,
  kOpenParen = 4,
  kCloseParen = 5,
  kComma = 6,
  kOpenBracket = 7,
  kCloseBracket = 8,
  kColon = 9,
  kInvalid = 10,
  kEof = 11,
  kOpenBrace = 12,
  kCloseBrace = 13,
};

// "identifier", "string_literal", ... as parse-failure log lines name them.
std::string_view tokenKindName(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::kEof;
  // For a string literal, the bytes between the quotes as written (escapes are
  // still in it: see unescapeStringLiteral).
  std::string_view text;
  // A string literal that ran to the end of the script without its closing quote.
  bool unterminated = false;
};

// The text a string literal's bytes stand for: \n, \t, \r, \b, \f, \', \", \\, \/, \$
// and \uXXXX (UTF-16 code units; a surrogate pair makes one character) read as
// Gremlin reads them. None for any other escape or a malformed \u.
std::optional<std::string> unescapeStringLiteral(std::string_view raw);

class Lexer {
 public:
  explicit Lexer(std::string_view script) : script_(script) {}

  // The next token, advancing past it. Never fails: a byte that starts no token is
  // an `invalid` token of that one byte, and an unterminated string runs to the end
  // (and says so). A backslash in a string escapes the byte after it, so an escaped
  // quote does not close it.
  //
  // A number token holds the whole Gremlin numeric literal: an optional sign, then
  // decimal digits (underscores among them), a fraction and an exponent, or 0x and
  // hexadecimal digits, then at most one type suffix letter; "Infinity" with a sign
  // is a number token too, and so is a fraction without its leading zero (.5) where
  // an argument may start (after an opening bracket, a comma or a colon). A number
  // that runs straight into letters or digits it
  // cannot hold (1x, 1dd, 0x) is one `invalid` token, never a number and a name.
  Token nextToken();

  std::size_t position() const { return position_; }

 private:
  std::string_view script_;
  std::size_t position_ = 0;
  TokenKind previous_ = TokenKind::kEof;
  Token scan();
};

}  // namespace korvane::gremlin
