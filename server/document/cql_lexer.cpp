/*
 * Splits a statement into tokens, one for each call of next, which moves position_ past what it
 * returns. Slices are views into the text and not copies, so the text must outlive them.
 * Characters that start no token are skipped, and reported if asked, so the caller never sees an
 * error from here; at the end every further call gives kEof again.
 */
#include "server/document/cql_lexer.h"

#include <cstdio>

#include "base/ascii_digit.h"
#include "base/log.h"

namespace korvane::server::document {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Only `a` is lowered, so `b` must be given in lower case; "GET" matches "get", but nothing
// containing a capital in `b` can match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Keywords count only as whole words: "Where" is a keyword, "wherever" an identifier.
CqlTokenTag wordTag(std::string_view word) {
  if (equalsIgnoringCase(word, "get")) return CqlTokenTag::kGet;
  if (equalsIgnoringCase(word, "upsert")) return CqlTokenTag::kUpsert;
  if (equalsIgnoringCase(word, "where")) return CqlTokenTag::kWhere;
  if (equalsIgnoringCase(word, "with")) return CqlTokenTag::kWith;
  if (equalsIgnoringCase(word, "children")) return CqlTokenTag::kChildren;
  return CqlTokenTag::kIdentifier;
}

void reportUnrecognized(unsigned char byte, std::size_t index) {
  // A byte has at most two hex digits, so with the closing NUL three of the four places are used.
  char hex[4];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(byte));
  // Bytes outside printable ASCII are shown as a blank, which keeps control characters out of the
  // log.
  const char shown = byte >= 0x20 && byte <= 0x7e ? static_cast<char>(byte) : ' ';
  log::debug("service", "[CQL] Unrecognized character: 0x", hex, " ('", shown, "') at index ",
             index);
}

}  // namespace

std::string_view cqlTokenTagName(CqlTokenTag tag) {
  switch (tag) {
    case CqlTokenTag::kGet: return "get";
    case CqlTokenTag::kUpsert: return "upsert";
    case CqlTokenTag::kWhere: return "where";
    case CqlTokenTag::kWith: return "with";
    case CqlTokenTag::kChildren: return "children";
    case CqlTokenTag::kIdentifier: return "identifier";
    case CqlTokenTag::kStringLiteral: return "string_literal";
    case CqlTokenTag::kNumberLiteral: return "number_literal";
    case CqlTokenTag::kEquals: return "equals";
    case CqlTokenTag::kEof: return "eof";
    case CqlTokenTag::kInvalid: return "invalid";
  }
  return "invalid";
}

CqlToken CqlLexer::next() {
  for (;;) {
    while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
    if (position_ >= text_.size()) return CqlToken{CqlTokenTag::kEof, {}};
    const std::size_t start = position_;
    const char c = text_[start];
    if (isLetter(c) || c == '_') {
      ++position_;
      while (position_ < text_.size()) {
        const char d = text_[position_];
        // Digits and colons may continue a word but not begin one: "a:b1" is one identifier.
        if (!isLetter(d) && !isAsciiDigit(d) && d != ':' && d != '_') break;
        ++position_;
      }
      const std::string_view word = text_.substr(start, position_ - start);
      return CqlToken{wordTag(word), word};
    }
    // The slice leaves out the quotes. For 'ab' at index 0 the closing quote is at 3, so the slice
    // has 2 characters and reading resumes at 4. There is no escape for a quote inside, and a
    // literal without a closing quote runs to the end of the text.
    if (c == '\'') {
      const std::size_t close = text_.find('\'', start + 1);
      const std::size_t end = close == std::string_view::npos ? text_.size() : close;
      position_ = close == std::string_view::npos ? text_.size() : close + 1;
      return CqlToken{CqlTokenTag::kStringLiteral, text_.substr(start + 1, end - start - 1)};
    }
    // Only the characters are checked, not the shape: "-" alone and "1.2.3" come out as number
    // literals too, and numberValue turns them down later.
    if (c == '-' || isAsciiDigit(c)) {
      ++position_;
      while (position_ < text_.size() &&
             (isAsciiDigit(text_[position_]) || text_[position_] == '.')) {
        ++position_;
      }
      return CqlToken{CqlTokenTag::kNumberLiteral, text_.substr(start, position_ - start)};
    }
    if (c == '=') {
      ++position_;
      return CqlToken{CqlTokenTag::kEquals, text_.substr(start, 1)};
    }
    if (report_) reportUnrecognized(static_cast<unsigned char>(c), start);
    // Steps over one byte, without which the loop would never end. A character of several UTF-8
    // bytes is therefore reported byte by byte.
    ++position_;
  }
}

}  // namespace korvane::server::document
