#include "engine/gremlin/lexer.h"

namespace korvane::query {

std::string_view tokenKindName(TokenKind kind) {
  static constexpr std::string_view kNames[] = {
      "identifier", "string_literal", "number",        "dot",   "open_paren", "close_paren",
      "comma",      "open_bracket",   "close_bracket", "colon", "invalid",    "eof"};
  auto index = static_cast<std::size_t>(kind);
  return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : std::string_view("invalid");
}

namespace {
// Byte classes by hand: <cctype> depends on the locale and is undefined for bytes
// above 127 in a signed char.
bool isSpace(unsigned char c) { return (c >= 9 && c <= 13) || c == 32; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isIdentStart(unsigned char c) { return isLetter(c) || c == '_'; }
bool isIdentPart(unsigned char c) { return isIdentStart(c) || isDigit(c); }
}  // namespace

Token Lexer::nextToken() {
  const std::size_t size = script_.size();
  auto at = [this](std::size_t i) { return static_cast<unsigned char>(script_[i]); };

  while (position_ < size && isSpace(at(position_))) ++position_;
  if (position_ >= size) return Token{TokenKind::kEof, script_.substr(size, 0)};

  const std::size_t start = position_;
  const unsigned char c = at(start);

  if (c == '\'' || c == '"') {
    std::size_t close = script_.find(static_cast<char>(c), start + 1);
    if (close == std::string_view::npos) {
      position_ = size;
      return Token{TokenKind::kStringLiteral, script_.substr(start + 1)};
    }
    position_ = close + 1;
    return Token{TokenKind::kStringLiteral, script_.substr(start + 1, close - start - 1)};
  }

  // A minus sign directly before a digit starts a negative number (has('x', -5),
  // V(-1)); anywhere else it is not part of the grammar.
  const bool negative = c == '-' && start + 1 < size && isDigit(at(start + 1));
  if (isDigit(c) || negative) {
    std::size_t end = start + (negative ? 1 : 0);
    bool seenDot = false;
    while (end < size) {
      unsigned char d = at(end);
      if (isDigit(d)) {
        ++end;
      } else if (d == '.' && !seenDot) {
        seenDot = true;
        ++end;
      } else {
        break;
      }
    }
    position_ = end;
    return Token{TokenKind::kNumber, script_.substr(start, end - start)};
  }

  if (isIdentStart(c)) {
    std::size_t end = start + 1;
    while (end < size && isIdentPart(at(end))) ++end;
    position_ = end;
    return Token{TokenKind::kIdentifier, script_.substr(start, end - start)};
  }

  position_ = start + 1;
  TokenKind kind;
  switch (c) {
    case '.': kind = TokenKind::kDot; break;
    case '(': kind = TokenKind::kOpenParen; break;
    case ')': kind = TokenKind::kCloseParen; break;
    case ',': kind = TokenKind::kComma; break;
    case '[': kind = TokenKind::kOpenBracket; break;
    case ']': kind = TokenKind::kCloseBracket; break;
    case ':': kind = TokenKind::kColon; break;
    default: kind = TokenKind::kInvalid; break;
  }
  return Token{kind, script_.substr(start, 1)};
}

}  // namespace korvane::query
