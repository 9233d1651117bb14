#include "access/string_literals.h"

#include "engine/gremlin/lexer.h"

namespace korvane::access {

namespace {

LiteralSyntax probe() {
  // 'a\'b' is one literal of four bytes when a backslash escapes, and the literal
  // "a\" followed by more text when it does not.
  gremlin::Lexer lexer(R"('a\'b')");
  const gremlin::Token token = lexer.nextToken();
  return token.kind == gremlin::TokenKind::kStringLiteral && token.text.size() == 4
             ? LiteralSyntax::kBackslashEscapes
             : LiteralSyntax::kNoEscapes;
}

}  // namespace

LiteralSyntax engineLiteralSyntax() {
  static const LiteralSyntax syntax = probe();
  return syntax;
}

}  // namespace korvane::access
