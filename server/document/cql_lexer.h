#pragma once
// The tokens of CQL, the statement language of the document service's `query`
// operation: GET <class> WHERE <property> = <value> [WITH CHILDREN], and UPSERT
// followed by one JSON document.
//
// Words start with a letter or '_' and go on over letters, digits, ':' and '_';
// get, upsert, where, with and children are keywords in any letter case. A single
// quote starts a text that runs to the next single quote (no escapes; an unclosed
// text runs to the end). '-' or a digit starts a number over digits and '.'. '='
// is `equals`. Blanks and bytes 9 to 13 separate tokens. Any other byte is skipped;
// with `report` set it is logged at debug level as "[CQL] Unrecognized character:
// 0x<hex> ('<c>') at index <i>".

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::server::document {

// The order is the tag's number; tags up to kIdentifier are names.
enum class CqlTokenTag : std::uint8_t {
  kGet,
  kUpsert,
  kWhere,
  kWith,
  kChildren,
  kIdentifier,
  kStringLiteral,
  kNumberLiteral,
  kEquals,
  kEof,
  kInvalid,
};

// "get", "upsert", ..., "number_literal", "equals", "eof", "invalid".
std::string_view cqlTokenTagName(CqlTokenTag tag);

inline bool isCqlName(CqlTokenTag tag) { return tag <= CqlTokenTag::kIdentifier; }

struct CqlToken {
  CqlTokenTag tag = CqlTokenTag::kEof;
  // The token's text inside the statement; for a text literal, what is between the
  // quotes.
  std::string_view slice;
};

class CqlLexer {
 public:
  explicit CqlLexer(std::string_view text, bool report = false) : text_(text), report_(report) {}

  // The next token; at the end, kEof with an empty slice, again and again.
  CqlToken next();
  // Where scanning stands: just past the last token returned.
  std::size_t position() const { return position_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  bool report_;
};

}  // namespace korvane::server::document
