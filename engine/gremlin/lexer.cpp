/*
 * Cuts a script into tokens on demand and, separately, turns the raw bytes of a string literal
 * into its text. nextToken wraps scan and remembers the kind it returned, which the next scan
 * reads to decide whether a dot may open a fraction. A scan skips white space, then tries strings,
 * signed Infinity, numbers and names in that order, and falls back to a single byte. Token texts
 * are views, so the script's storage must outlive them.
 */
#include "engine/gremlin/lexer.h"

#include "base/ascii_digit.h"
#include "base/utf8.h"

namespace korvane::gremlin {

std::string_view tokenKindName(TokenKind kind) {
  // Indexed by the numeric value of TokenKind, so the order must match the enum: the braces, 12
  // and 13, follow eof.
  static constexpr std::string_view kNames[] = {
      "identifier", "string_literal", "number",        "dot",   "open_paren", "close_paren",
      "comma",      "open_bracket",   "close_bracket", "colon", "invalid",    "eof",
      "open_brace", "close_brace"};
  auto index = static_cast<std::size_t>(kind);
  return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : std::string_view("invalid");
}

namespace {
// Byte classes by hand: <cctype> depends on the locale and is undefined for bytes
// above 127 in a signed char.
bool isSpace(unsigned char c) { return (c >= 9 && c <= 13) || c == 32; }
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isIdentStart(unsigned char c) { return isLetter(c) || c == '_'; }
bool isIdentPart(unsigned char c) { return isIdentStart(c) || isAsciiDigit(c); }
bool isHexDigit(unsigned char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isIntegerSuffix(unsigned char c) {
  switch (c) {
    case 'b':
    case 'B':
    case 's':
    case 'S':
    case 'i':
    case 'I':
    case 'l':
    case 'L':
    case 'n':
    case 'N': return true;
    default: return false;
  }
}
bool isFloatSuffix(unsigned char c) {
  switch (c) {
    case 'f':
    case 'F':
    case 'd':
    case 'D':
    case 'm':
    case 'M': return true;
    default: return false;
  }
}

constexpr std::string_view kInfinity = "Infinity";
}  // namespace

Token Lexer::nextToken() {
  Token token = scan();
  // Before the first token this is kEof, so a script that opens with .5 gives a dot and then the
  // number 5.
  previous_ = token.kind;
  return token;
}

Token Lexer::scan() {
  const std::size_t size = script_.size();
  auto at = [this](std::size_t i) { return static_cast<unsigned char>(script_[i]); };

  while (position_ < size && isSpace(at(position_))) ++position_;
  // The position stays at the end, so further calls keep giving kEof.
  if (position_ >= size) return Token{TokenKind::kEof, script_.substr(size, 0)};

  const std::size_t start = position_;
  const unsigned char c = at(start);

  if (c == '\'' || c == '"') {
    // A backslash carries the loop over the byte after it. If it is the script's last byte, close
    // lands on size + 1, hence >= in the test below.
    std::size_t close = start + 1;
    while (close < size && at(close) != c) close += at(close) == '\\' ? 2 : 1;
    if (close >= size) {
      position_ = size;
      return Token{TokenKind::kStringLiteral, script_.substr(start + 1), true};
    }
    position_ = close + 1;
    return Token{TokenKind::kStringLiteral, script_.substr(start + 1, close - start - 1)};
  }

  // .5 where an argument starts is 0.5; elsewhere a dot joins steps.
  const bool argumentStart = previous_ == TokenKind::kOpenParen || previous_ == TokenKind::kComma ||
                             previous_ == TokenKind::kOpenBracket ||
                             previous_ == TokenKind::kColon || previous_ == TokenKind::kOpenBrace;

  // A sign directly before a digit or Infinity starts a signed number (has('x', -5),
  // V(-1), -Infinity); anywhere else it is not part of the grammar.
  const bool signed_ = (c == '-' || c == '+') && start + 1 < size;
  // The word must end there: -Infinityx gives an invalid token for the sign and then an
  // identifier.
  if (signed_ && script_.substr(start + 1, kInfinity.size()) == kInfinity &&
      (start + 1 + kInfinity.size() >= size || !isIdentPart(at(start + 1 + kInfinity.size())))) {
    position_ = start + 1 + kInfinity.size();
    return Token{TokenKind::kNumber, script_.substr(start, position_ - start)};
  }
  const std::size_t digitsAt = start + (signed_ ? 1 : 0);
  // In inject(-.5) the token before the sign is a parenthesis and digitsAt is on the dot, so -.5
  // is one number.
  const bool bareFraction = argumentStart && digitsAt + 1 < size && at(digitsAt) == '.' &&
                            isAsciiDigit(at(digitsAt + 1)) && (signed_ || c == '.');
  if (isAsciiDigit(c) || (signed_ && isAsciiDigit(at(start + 1))) || bareFraction) {
    std::size_t end = digitsAt;
    auto digitsFrom = [&](std::size_t i, bool hex) {
      while (i < size && ((hex ? isHexDigit(at(i)) : isAsciiDigit(at(i))) || at(i) == '_')) ++i;
      return i;
    };
    if (!bareFraction && at(end) == '0' && end + 1 < size &&
        (at(end + 1) == 'x' || at(end + 1) == 'X')) {
      end = digitsFrom(end + 2, true);
      // b is itself a hexadecimal digit, so 0x1b is 27 and not a 1 with a suffix.
      if (end < size && isIntegerSuffix(at(end))) ++end;
    } else {
      // For .5 this consumes nothing: end stays on the dot, which the next test takes.
      end = digitsFrom(end, false);
      bool isFloat = false;
      // The dot needs a digit after it; in 1.max it is left to be a token of its own.
      if (end + 1 < size && at(end) == '.' && isAsciiDigit(at(end + 1))) {
        end = digitsFrom(end + 1, false);
        isFloat = true;
      }
      if (end < size && (at(end) == 'e' || at(end) == 'E')) {
        std::size_t exponent = end + 1;
        if (exponent < size && (at(exponent) == '+' || at(exponent) == '-')) ++exponent;
        // Without a digit here the e is not consumed, so 1e ends up as one invalid token, while
        // 2e-3 is read whole.
        if (exponent < size && isAsciiDigit(at(exponent))) {
          end = digitsFrom(exponent, false);
          isFloat = true;
        }
      }
      // A fraction or exponent rules out the integer suffixes: 1f and 5L are numbers, 1.5L is
      // invalid.
      if (end < size && (isFloatSuffix(at(end)) || (!isFloat && isIntegerSuffix(at(end))))) ++end;
    }
    position_ = end;
    // Letters or digits straight after a number belong to no token of the grammar.
    if (end < size && isIdentPart(at(end))) {
      while (position_ < size && isIdentPart(at(position_))) ++position_;
      return Token{TokenKind::kInvalid, script_.substr(start, position_ - start)};
    }
    return Token{TokenKind::kNumber, script_.substr(start, end - start)};
  }

  if (isIdentStart(c)) {
    std::size_t end = start + 1;
    while (end < size && isIdentPart(at(end))) ++end;
    position_ = end;
    return Token{TokenKind::kIdentifier, script_.substr(start, end - start)};
  }

  // One byte is consumed whatever it is, so scanning always advances; a multi-byte character
  // outside a string gives one invalid token per byte.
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
    case '{': kind = TokenKind::kOpenBrace; break;
    case '}': kind = TokenKind::kCloseBrace; break;
    default: kind = TokenKind::kInvalid; break;
  }
  return Token{kind, script_.substr(start, 1)};
}

namespace {

// Reads exactly four hexadecimal digits from `at`, or gives none. Setting bit 0x20 turns A to F
// into lower case, so 004A and 004a both give 74.
std::optional<unsigned> hexQuad(std::string_view raw, std::size_t at) {
  if (at + 4 > raw.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (!isHexDigit(c)) return std::nullopt;
    value = value * 16 + (isAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

}  // namespace

std::optional<std::string> unescapeStringLiteral(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // A backslash with nothing after it escapes nothing, so the whole literal is refused.
    if (++i >= raw.size()) return std::nullopt;
    switch (raw[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case '\'':
      case '"':
      case '\\':
      case '/':
      case '$': out += raw[i]; break;
      case 'u': {
        auto unit = hexQuad(raw, i + 1);
        if (!unit) return std::nullopt;
        // i was on the u and is now on the last digit; the loop's own increment steps past it.
        i += 4;
        unsigned code = *unit;
        if (code >= 0xD800 && code <= 0xDBFF) {
          // A high surrogate needs its low half, written as a second \u.
          if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u') return std::nullopt;
          auto low = hexQuad(raw, i + 3);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          i += 6;
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
          // 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          // A low half with no high half before it stands for no character.
          return std::nullopt;
        }
        appendUtf8(out, code);
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace korvane::gremlin
