#include "engine/gremlin/parser.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <system_error>

#include "engine/values/nesting.h"

namespace korvane::query {

namespace {

Error wrongToken(const Token& token) {
  return token.kind == TokenKind::kInvalid ? Error::UnexpectedCharacter : Error::UnexpectedToken;
}

}  // namespace

Parser::Parser(std::string_view script, const ValueMap* bindings)
    : lexer_(script), bindings_(bindings) {
  advance();
}

namespace {
std::atomic<std::uint64_t> parsedScripts{0};
}  // namespace

std::uint64_t scriptsParsed() { return parsedScripts.load(std::memory_order_relaxed); }

Result<Bytecode> Parser::parseGremlinScript() {
  parsedScripts.fetch_add(1, std::memory_order_relaxed);
  Bytecode bytecode;
  // The traversal source (usually g); its name is not kept.
  if (current_.kind != TokenKind::kIdentifier) return fail(Error::UnexpectedToken);
  advance();
  if (current_.kind != TokenKind::kDot) return fail(wrongToken(current_));
  advance();

  while (current_.kind == TokenKind::kIdentifier) {
    Step step;
    step.name = std::string(current_.text);
    advance();
    if (current_.kind != TokenKind::kOpenParen) return fail(wrongToken(current_));
    advance();
    auto args = parseCallArguments(1);
    if (!args) return fail(args.error());
    step.args = std::move(*args);
    bytecode.steps.push_back(std::move(step));

    // Text after the last complete step that does not continue the chain is ignored.
    if (current_.kind != TokenKind::kDot) break;
    advance();
  }
  return bytecode;
}

Result<GremlinValue> Parser::parseArgument() { return parseArgumentAt(1); }

// Arguments up to and past the closing parenthesis; commas between them are optional.
Result<std::vector<GremlinValue>> Parser::parseCallArguments(int depth) {
  std::vector<GremlinValue> args;
  while (current_.kind != TokenKind::kCloseParen && current_.kind != TokenKind::kEof) {
    auto arg = parseArgumentAt(depth);
    if (!arg) return fail(arg.error());
    args.push_back(std::move(*arg));
    if (current_.kind == TokenKind::kComma) advance();
  }
  if (current_.kind == TokenKind::kEof) return fail(Error::UnexpectedToken);
  advance();
  return args;
}

Result<GremlinValue> Parser::parseArgumentAt(int depth) {
  if (depth > kMaxNestingDepth) return fail(Error::NestingTooDeep);
  switch (current_.kind) {
    case TokenKind::kIdentifier: {
      if (current_.text == "true" || current_.text == "false") {
        bool value = current_.text == "true";
        advance();
        return GremlinValue::ofBool(value);
      }
      if (bindings_ != nullptr) {
        if (const GremlinValue* bound = bindings_->find(current_.text)) {
          advance();
          return copyLiteralValue(*bound);
        }
      }
      return parseCallChain(depth);
    }
    case TokenKind::kStringLiteral: {
      std::string text(current_.text);
      advance();
      return GremlinValue::ofString(std::move(text));
    }
    case TokenKind::kNumber: return parseNumber();
    case TokenKind::kOpenBracket: return parseBracket(depth);
    default: return fail(wrongToken(current_));
  }
}

// A chain of one call is a predicate (eq(5), a bare desc, out('x')); any other
// length is an anonymous traversal (__.out('x'), Order.desc).
Result<GremlinValue> Parser::parseCallChain(int depth) {
  std::vector<Step> calls;
  bool first = true;
  while (true) {
    std::string name(current_.text);
    advance();
    std::vector<GremlinValue> args;
    if (current_.kind == TokenKind::kOpenParen) {
      advance();
      auto parsed = parseCallArguments(depth + 1);
      if (!parsed) return fail(parsed.error());
      args = std::move(*parsed);
    }
    // P.gt(3) and TextP.containing('a') mean gt(3) and containing('a').
    if (first && args.empty() && (name == "P" || name == "TextP") &&
        current_.kind == TokenKind::kDot) {
      advance();
      first = false;
      if (current_.kind != TokenKind::kIdentifier) break;
      continue;
    }
    first = false;
    calls.emplace_back(std::move(name), std::move(args));
    if (current_.kind != TokenKind::kDot) break;
    advance();
    if (current_.kind != TokenKind::kIdentifier) break;
  }
  if (calls.size() == 1) {
    return GremlinValue(Predicate{std::move(calls[0].name), std::move(calls[0].args)});
  }
  Bytecode bytecode;
  bytecode.steps = std::move(calls);
  return GremlinValue::ofBytecode(std::move(bytecode));
}

Result<GremlinValue> Parser::parseNumber() {
  std::string_view text = current_.text;
  advance();
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (text.find('.') != std::string_view::npos) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc::result_out_of_range) return fail(Error::Overflow);
    if (ec != std::errc() || ptr != end) return fail(Error::InvalidCharacter);
    return GremlinValue::ofDouble(value);
  }
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc::result_out_of_range) return fail(Error::Overflow);
  if (ec != std::errc() || ptr != end) return fail(Error::InvalidCharacter);
  if (value >= std::numeric_limits<std::int32_t>::min() &&
      value <= std::numeric_limits<std::int32_t>::max()) {
    return GremlinValue::ofInt(static_cast<std::int32_t>(value));
  }
  return GremlinValue::ofLong(value);
}

Result<GremlinValue> Parser::parseBracket(int depth) {
  advance();  // past '['
  if (current_.kind == TokenKind::kCloseBracket) {
    advance();
    return GremlinValue::ofList({});
  }
  if (current_.kind == TokenKind::kColon) {
    advance();
    if (current_.kind != TokenKind::kCloseBracket) return fail(wrongToken(current_));
    advance();
    return GremlinValue(ValueMap{});
  }

  bool isMap = false;
  if (current_.kind == TokenKind::kStringLiteral || current_.kind == TokenKind::kIdentifier) {
    Lexer peek = lexer_;
    isMap = peek.nextToken().kind == TokenKind::kColon;
  }

  if (!isMap) {
    std::vector<GremlinValue> items;
    while (true) {
      auto item = parseArgumentAt(depth + 1);
      if (!item) return fail(item.error());
      items.push_back(std::move(*item));
      if (current_.kind == TokenKind::kComma) {
        advance();
        continue;
      }
      if (current_.kind == TokenKind::kCloseBracket) {
        advance();
        return GremlinValue::ofList(std::move(items));
      }
      return fail(wrongToken(current_));
    }
  }

  ValueMap map;
  while (true) {
    std::string key(current_.text);
    advance();
    if (current_.kind != TokenKind::kColon) return fail(wrongToken(current_));
    advance();
    auto value = parseArgumentAt(depth + 1);
    if (!value) return fail(value.error());
    map.insert(std::move(key), std::move(*value));
    if (current_.kind == TokenKind::kComma) {
      advance();
      if (current_.kind != TokenKind::kStringLiteral && current_.kind != TokenKind::kIdentifier) {
        return fail(Error::UnexpectedToken);
      }
      continue;
    }
    if (current_.kind == TokenKind::kCloseBracket) {
      advance();
      return GremlinValue(std::move(map));
    }
    return fail(wrongToken(current_));
  }
}

Result<Bytecode> parseGremlin(std::string_view script, const ValueMap* bindings) {
  Parser parser(script, bindings);
  return parser.parseGremlinScript();
}

}  // namespace korvane::query
