#pragma once
// The Gremlin text parser: a subset of Gremlin. A source identifier, then a chain
// of steps, each a dot, a name and a parenthesised, comma-separated argument list;
// arguments are literals (numbers with their kind suffixes, texts, booleans, null,
// NaN, Infinity), lists, maps, sets, predicates and anonymous traversals. Names the
// client bound (WebSocket `bindings`) stand for literals. What the grammar cannot
// read is an error, never skipped or split into other tokens.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/gremlin/lexer.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::gremlin {

class Parser {
 public:
  // Reads the first token. `bindings` (may be null) must outlive the parser.
  explicit Parser(std::string_view script, const values::ValueMap* bindings = nullptr);

  // The whole script as a bytecode (steps only; sources stay empty). Errors:
  // UnexpectedToken, UnexpectedCharacter, Overflow, InvalidCharacter,
  // UnsupportedBindingType, NestingTooDeep. After a failure currentToken() is
  // the token at which parsing stopped.
  Result<values::Bytecode> parseGremlinScript();

  // One argument starting at the current token; leaves the token after it current.
  Result<values::GremlinValue> parseArgument();

  const Token& currentToken() const { return current_; }

 private:
  void advance() { current_ = lexer_.nextToken(); }
  Result<values::GremlinValue> parseArgumentAt(int depth);
  Result<std::vector<values::GremlinValue>> parseCallArguments(int depth);
  Result<values::GremlinValue> parseCallChain(int depth);
  Result<values::GremlinValue> parseNumber();
  Result<values::GremlinValue> parseBracket(int depth);
  Result<values::GremlinValue> parseSet(int depth);
  bool startsMapEntry() const;
  Result<std::string> mapKeyText();

  Lexer lexer_;
  Token current_;
  const values::ValueMap* bindings_;
};

// The value of one numeric literal as the lexer cuts it (sign, digits, suffix;
// NaN and Infinity): UnexpectedCharacter when malformed, Overflow beyond its kind.
Result<values::GremlinValue> parseNumberLiteral(std::string_view text);

// Parses a whole script; the error alone, without the failing token.
Result<values::Bytecode> parseGremlin(std::string_view script,
                                      const values::ValueMap* bindings = nullptr);

// How many whole scripts this process has parsed (so tests can check that a request
// is parsed once).
std::uint64_t scriptsParsed();

}  // namespace korvane::gremlin
