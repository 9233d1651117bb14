#include "engine/gremlin/parser.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/civil_date.h"
#include "base/clock.h"
#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/gremlin/enum_members.h"
#include "engine/gremlin/predicate_names.h"
#include "engine/gremlin/step_registry.h"
#include "engine/values/bytecode_format.h"
#include "engine/values/nesting.h"

namespace korvane::gremlin {

namespace {

Error wrongToken(const Token& token) {
  return token.kind == TokenKind::kInvalid ? Error::UnexpectedCharacter : Error::UnexpectedToken;
}

// The text of a string literal token: its escapes read, and a literal that never
// closes refused.
Result<std::string> stringLiteral(const Token& token) {
  if (token.unterminated) return fail(Error::UnexpectedToken);
  // Most texts hold no escape: they are their own bytes.
  if (token.text.find('\\') == std::string_view::npos) return std::string(token.text);
  auto text = unescapeStringLiteral(token.text);
  if (!text) return fail(Error::UnexpectedCharacter);
  return std::move(*text);
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexadecimalDigit(char c) {
  return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `digits` without its underscores, which may only stand between two digits (of the
// class `isDigitOf`); none when one stands anywhere else.
template <class DigitTest>
std::optional<std::string> withoutUnderscores(std::string_view digits, DigitTest isDigitOf) {
  std::string out;
  out.reserve(digits.size());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] != '_') {
      out += digits[i];
      continue;
    }
    std::size_t j = i;
    while (j < digits.size() && digits[j] == '_') ++j;
    if (i == 0 || j == digits.size() || !isDigitOf(digits[i - 1]) || !isDigitOf(digits[j])) {
      return std::nullopt;
    }
    i = j - 1;
  }
  return out;
}

// An integer literal of the kind its suffix names. This engine has 32- and 64-bit
// integers: byte (b), short (s) and int (i) read as `int` within their own range;
// long (l) and big integer (n) as `long`; no suffix as `int` when it fits, else
// `long`. A value beyond its kind's range is Overflow, never a wrapped number.
Result<values::GremlinValue> integerOfKind(bool negative, std::string_view digits, int base,
                                           char suffix) {
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec == std::errc::result_out_of_range) return fail(Error::Overflow);
  if (ec != std::errc() || ptr != text.data() + text.size())
    return fail(Error::UnexpectedCharacter);
  auto within = [value](std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
  };
  constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
  switch (suffix) {
    case 'b':
      if (!within(-128, 127)) return fail(Error::Overflow);
      return values::GremlinValue::ofInt(static_cast<std::int32_t>(value));
    case 's':
      if (!within(-32768, 32767)) return fail(Error::Overflow);
      return values::GremlinValue::ofInt(static_cast<std::int32_t>(value));
    case 'i':
      if (!within(kIntMin, kIntMax)) return fail(Error::Overflow);
      return values::GremlinValue::ofInt(static_cast<std::int32_t>(value));
    case 'l':
    case 'n': return values::GremlinValue::ofLong(value);
    default:
      if (within(kIntMin, kIntMax))
        return values::GremlinValue::ofInt(static_cast<std::int32_t>(value));
      return values::GremlinValue::ofLong(value);
  }
}

// 32 hexadecimal digits, with the four dashes of the 8-4-4-4-12 form or without any.
Result<values::GremlinValue> uuidLiteral(std::string_view text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-' && text.size() == 36 && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
    if (!isHexadecimalDigit(text[i])) return fail(Error::InvalidUuid);
    digits += text[i];
  }
  if (digits.size() != 32) return fail(Error::InvalidUuid);
  values::Uuid bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    auto nibble = [](char c) {
      return isDecimalDigit(c) ? c - '0' : (static_cast<unsigned char>(c) | 0x20) - 'a' + 10;
    };
    bytes[i] = static_cast<std::uint8_t>(nibble(digits[2 * i]) * 16 + nibble(digits[2 * i + 1]));
  }
  return values::GremlinValue(bytes);
}

// UUID(): a random (version 4) UUID, its bits from OpenSSL's generator.
Result<values::GremlinValue> randomUuid() {
  values::Uuid bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(Error::Unexpected);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return values::GremlinValue(bytes);
}

// datetime('...') (DateTime('...') in newer scripts) and UUID('...') are values of
// their own kinds written as calls: a date, a UUID. A text they cannot read is an
// error, never a null. Without an argument they are now and a random UUID. None for
// other calls.
std::optional<Result<values::GremlinValue>> callLiteral(const values::Step& call) {
  const bool date = call.name == "datetime" || call.name == "DateTime";
  if (!date && call.name != "UUID") return std::nullopt;
  if (date && call.args.empty()) {
    return Result<values::GremlinValue>(values::GremlinValue::ofDate(wallMillis()));
  }
  if (!date && call.args.empty()) return randomUuid();
  if (call.args.size() != 1 || !call.args[0].is(values::ValueKind::kString)) {
    return Result<values::GremlinValue>(fail(Error::UnsupportedGremlinArgument));
  }
  const std::string& text = call.args[0].asString();
  auto value = !date ? uuidLiteral(text) : [&]() -> Result<values::GremlinValue> {
    auto millis = parseDateText(text);
    if (!millis) return fail(millis.error());
    return values::GremlinValue::ofDate(*millis);
  }();
  // The message names the text that could not be read, not the token after it.
  if (!value) setErrorDetail(strCat(call.name, "('", text, "')"));
  return value;
}

// Whether a call written inside an argument names something Gremlin has there: a
// step of an anonymous traversal (out(), values('x')), a predicate (gt(3), and the
// text predicates and typeOf this engine refuses by name when they run), the
// cardinality of a value (single('x')) or a literal call (datetime, UUID). Any other
// name is a mistake: read as nothing it would change the answer silently.
bool isKnownCall(std::string_view name) {
  static constexpr std::string_view kNames[] = {"regex", "notRegex", "typeOf",   "single", "list",
                                                "set",   "datetime", "DateTime", "UUID"};
  return findStep(name) != nullptr || predicateNumberByName(name).has_value() ||
         std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The constants Gremlin lets a script write without their type (desc for Order.desc,
// label for T.label, onCreate for Merge.onCreate, ...). Any other name written without
// parentheses is a variable the script never bound: Gremlin refuses it, and reading
// it as something else (a null, a no-op modulator) would answer silently wrong.
bool isBareConstant(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      // T, Column, Direction
      "id", "label", "key", "value", "keys", "values", "OUT", "IN", "BOTH", "from", "to",
      // Order, Scope, Pop
      "asc", "desc", "incr", "decr", "shuffle", "local", "global", "first", "last", "all", "mixed",
      // Cardinality, Pick, Merge
      "single", "list", "set", "any", "none", "unproductive", "onCreate", "onMatch", "outV", "inV",
      // Operator
      "sum", "sumLong", "minus", "mult", "div", "min", "max", "assign", "and", "or", "addAll",
      // DT, WithOptions
      "second", "minute", "hour", "day", "tokens", "ids", "labels", "indexer", "map",
      // number types
      "byte", "short", "int", "long", "float", "double", "bigInt", "bigDecimal"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

namespace {

// A plain decimal integer (an optional minus, then at most 18 digits, the first not
// a zero unless it stands alone): what scripts write most, read here without the
// copies the general road makes. The value is the one the general road gives: an
// int when it fits, else a long (18 digits always fit a long).
std::optional<values::GremlinValue> plainInteger(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 18 || (digits[0] == '0' && digits.size() > 1)) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    if (!isDecimalDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value >= std::numeric_limits<std::int32_t>::min() &&
      value <= std::numeric_limits<std::int32_t>::max()) {
    return values::GremlinValue::ofInt(static_cast<std::int32_t>(value));
  }
  return values::GremlinValue::ofLong(value);
}

}  // namespace

Result<values::GremlinValue> parseNumberLiteral(std::string_view text) {
  if (auto plain = plainInteger(text)) return std::move(*plain);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "NaN")
    return values::GremlinValue::ofDouble(std::numeric_limits<double>::quiet_NaN());
  if (text == "Infinity") {
    const double infinity = std::numeric_limits<double>::infinity();
    return values::GremlinValue::ofDouble(negative ? -infinity : infinity);
  }
  // .5 is 0.5.
  std::string withZero;
  if (text.size() > 1 && text[0] == '.' && isDecimalDigit(text[1])) {
    withZero = "0" + std::string(text);
    text = withZero;
  }
  if (text.empty() || !isDecimalDigit(text[0])) return fail(Error::UnexpectedCharacter);

  char suffix = 0;
  const char last = lowerAscii(text.back());
  const bool hex = text.size() > 1 && text[0] == '0' && lowerAscii(text[1]) == 'x';
  // In a hexadecimal literal b, d and f are digits, never suffixes.
  const std::string_view suffixes = hex ? "silnl" : "bsilnfdm";
  if (suffixes.find(last) != std::string_view::npos) {
    suffix = last;
    text.remove_suffix(1);
  }

  if (hex) {
    auto digits = withoutUnderscores(text.substr(2), isHexadecimalDigit);
    if (!digits || digits->empty()) return fail(Error::UnexpectedCharacter);
    return integerOfKind(negative, *digits, 16, suffix);
  }

  const bool isFloat = suffix == 'f' || suffix == 'd' || suffix == 'm' ||
                       text.find_first_of(".eE") != std::string_view::npos;
  if (!isFloat) {
    auto digits = withoutUnderscores(text, isDecimalDigit);
    if (!digits) return fail(Error::UnexpectedCharacter);
    // A leading zero makes an octal literal, as in Gremlin (010 is 8).
    if (digits->size() > 1 && (*digits)[0] == '0') {
      if (digits->find_first_of("89") != std::string::npos) return fail(Error::UnexpectedCharacter);
      return integerOfKind(negative, std::string_view(*digits).substr(1), 8, suffix);
    }
    return integerOfKind(negative, *digits, 10, suffix);
  }

  // Underscores sit only between digits, never beside the point or the exponent.
  auto digits = withoutUnderscores(text, isDecimalDigit);
  if (!digits) return fail(Error::UnexpectedCharacter);
  // Float (f), double (d), big decimal (m) and unsuffixed decimals all read as the
  // nearest double.
  double value = 0;
  const char* begin = digits->data();
  const char* end = begin + digits->size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec == std::errc::result_out_of_range) return fail(Error::Overflow);
  if (ec != std::errc() || ptr != end) return fail(Error::UnexpectedCharacter);
  return values::GremlinValue::ofDouble(negative ? -value : value);
}

Parser::Parser(std::string_view script, const values::ValueMap* bindings)
    : lexer_(script), bindings_(bindings) {
  advance();
}

namespace {

// The count of parsed scripts, in shards of their own cache lines: every request
// parses, and one counter that all connection threads add to would pass its line
// from core to core on each of them.
constexpr std::size_t kParseShards = 16;
struct alignas(64) ParseShard {
  std::atomic<std::uint64_t> count{0};
};
ParseShard parseShards[kParseShards];
std::atomic<std::size_t> nextParseShard{0};

void countParse() {
  thread_local const std::size_t shard =
      nextParseShard.fetch_add(1, std::memory_order_relaxed) % kParseShards;
  parseShards[shard].count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::uint64_t scriptsParsed() {
  std::uint64_t total = 0;
  for (const ParseShard& shard : parseShards) total += shard.count.load(std::memory_order_relaxed);
  return total;
}

Result<values::Bytecode> Parser::parseGremlinScript() {
  countParse();
  values::Bytecode bytecode;
  // The traversal source (usually g); its name is not kept.
  if (current_.kind != TokenKind::kIdentifier) return fail(Error::UnexpectedToken);
  advance();
  if (current_.kind != TokenKind::kDot) return fail(wrongToken(current_));
  advance();
  // "g." names no step.
  if (current_.kind != TokenKind::kIdentifier) return fail(wrongToken(current_));

  while (current_.kind == TokenKind::kIdentifier) {
    values::Step step;
    step.name = std::string(current_.text);
    // A source step that no step here is (withStrategies, withSack, ...) is refused
    // by its name, before its arguments: a strategy's name is no value this engine
    // knows, and the step, not its argument, is what the engine lacks.
    if (step.name.starts_with("with") && findStep(step.name) == nullptr) {
      setErrorDetail(step.name);
      return fail(Error::UnrecognizedGremlinStep);
    }
    advance();
    if (current_.kind != TokenKind::kOpenParen) return fail(wrongToken(current_));
    advance();
    auto args = parseCallArguments(1);
    if (!args) return fail(args.error());
    step.args = std::move(*args);
    bytecode.steps.push_back(std::move(step));

    if (current_.kind != TokenKind::kDot) break;
    advance();
    // A dot names a step: "g.V()." is cut short.
    if (current_.kind != TokenKind::kIdentifier) return fail(wrongToken(current_));
  }
  // The script ends with its traversal, or with one semicolon after it; anything
  // else there would be read by no one, so it is refused rather than dropped.
  if (current_.kind == TokenKind::kInvalid && current_.text == ";") advance();
  if (current_.kind != TokenKind::kEof) return fail(wrongToken(current_));
  return bytecode;
}

Result<values::GremlinValue> Parser::parseArgument() { return parseArgumentAt(1); }

// Arguments up to and past the closing parenthesis, separated by commas. Two
// arguments without a comma between them are refused, never read as two.
Result<std::vector<values::GremlinValue>> Parser::parseCallArguments(int depth) {
  std::vector<values::GremlinValue> args;
  if (current_.kind == TokenKind::kCloseParen) {
    advance();
    return args;
  }
  while (true) {
    auto arg = parseArgumentAt(depth);
    if (!arg) return fail(arg.error());
    args.push_back(std::move(*arg));
    if (current_.kind == TokenKind::kComma) {
      advance();
      continue;
    }
    if (current_.kind == TokenKind::kCloseParen) {
      advance();
      return args;
    }
    return fail(wrongToken(current_));
  }
}

Result<values::GremlinValue> Parser::parseArgumentAt(int depth) {
  if (depth > values::kMaxNestingDepth) return fail(Error::NestingTooDeep);
  switch (current_.kind) {
    case TokenKind::kIdentifier: {
      if (current_.text == "true" || current_.text == "false") {
        bool value = current_.text == "true";
        advance();
        return values::GremlinValue::ofBool(value);
      }
      if (current_.text == "null") {
        advance();
        return values::GremlinValue::null();
      }
      if (current_.text == "NaN" || current_.text == "Infinity") return parseNumber();
      if (bindings_ != nullptr) {
        if (const values::GremlinValue* bound = bindings_->find(current_.text)) {
          advance();
          return values::copyLiteralValue(*bound);
        }
      }
      return parseCallChain(depth);
    }
    case TokenKind::kStringLiteral: {
      auto text = stringLiteral(current_);
      if (!text) return fail(text.error());
      advance();
      return values::GremlinValue::ofString(std::move(*text));
    }
    case TokenKind::kNumber: return parseNumber();
    case TokenKind::kOpenBracket: return parseBracket(depth);
    case TokenKind::kOpenBrace: return parseSet(depth);
    default: return fail(wrongToken(current_));
  }
}

// A chain of one call is a predicate (eq(5), a bare desc, out('x')); any other
// length is an anonymous traversal (__.out('x'), Order.desc).
Result<values::GremlinValue> Parser::parseCallChain(int depth) {
  std::vector<values::Step> calls;
  bool first = true;
  bool called = false;
  while (true) {
    std::string name(current_.text);
    advance();
    std::vector<values::GremlinValue> args;
    if (current_.kind == TokenKind::kOpenParen) {
      called = true;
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
      // A dot names what follows it: "P." alone is cut short.
      if (current_.kind != TokenKind::kIdentifier) return fail(wrongToken(current_));
      continue;
    }
    first = false;
    calls.emplace_back(std::move(name), std::move(args));
    if (current_.kind != TokenKind::kDot) break;
    advance();
    if (current_.kind != TokenKind::kIdentifier) return fail(wrongToken(current_));
  }
  if (calls.size() == 1) {
    if (!called && !isBareConstant(calls[0].name)) {
      setErrorDetail(calls[0].name);
      return fail(Error::UnsupportedGremlinArgument);
    }
    // desc() reads as desc; a constant with arguments is no call Gremlin has.
    const bool bareWord = calls[0].args.empty() && isBareConstant(calls[0].name);
    if (called && !bareWord && !isKnownCall(calls[0].name)) {
      setErrorDetail(calls[0].name);
      return fail(Error::UnrecognizedGremlinStep);
    }
    if (auto literal = callLiteral(calls[0])) return std::move(*literal);
    return values::GremlinValue(
        values::Predicate{std::move(calls[0].name), std::move(calls[0].args)});
  }
  values::Bytecode bytecode;
  bytecode.steps = std::move(calls);
  return values::GremlinValue::ofBytecode(std::move(bytecode));
}

Result<values::GremlinValue> Parser::parseNumber() {
  std::string_view text = current_.text;
  advance();
  return parseNumberLiteral(text);
}

Result<values::GremlinValue> Parser::parseSet(int depth) {
  advance();  // past '{'
  std::vector<values::GremlinValue> items;
  std::unordered_multimap<std::string, std::size_t> seen;
  if (current_.kind == TokenKind::kCloseBrace) {
    advance();
    return values::GremlinValue(values::Set{});
  }
  while (true) {
    auto item = parseArgumentAt(depth + 1);
    if (!item) return fail(item.error());
    // A set holds each value once, first occurrence first. Values are bucketed by
    // their text form (which may collide) and then compared exactly.
    std::string text = values::formatBytecode(*item);
    bool duplicate = false;
    for (auto [it, end] = seen.equal_range(text); it != end && !duplicate; ++it) {
      duplicate = items[it->second] == *item;
    }
    if (!duplicate) {
      seen.emplace(std::move(text), items.size());
      items.push_back(std::move(*item));
    }
    if (current_.kind == TokenKind::kComma) {
      advance();
      continue;
    }
    if (current_.kind == TokenKind::kCloseBrace) {
      advance();
      return values::GremlinValue(values::Set{std::move(items)});
    }
    return fail(wrongToken(current_));
  }
}

namespace {

// Types whose constants may key a map entry (T.id: 1, Direction.OUT: v).
bool isEnumTypeName(std::string_view name) {
  static constexpr std::string_view kTypes[] = {"T",     "Direction", "Cardinality", "Column",
                                                "Order", "Pop",       "Scope",       "Operator",
                                                "Pick",  "Merge"};
  return std::find(std::begin(kTypes), std::end(kTypes), name) != std::end(kTypes);
}

// The text key a constant stands for. Maps here are keyed by text: T.id and T.label
// are "id" and "label"; the edge ends of a mergeE map, Direction.OUT (or .from) and
// Direction.IN (or .to), are "from" and "to"; any other constant is its own name.
std::string enumKeyText(std::string_view type, std::string_view name) {
  if (type == "Direction" || type.empty()) {
    if (name == "OUT" || name == "from") return "from";
    if (name == "IN" || name == "to") return "to";
  }
  return std::string(name);
}

}  // namespace

// A map entry starts here: a text or a name followed by a colon, a constant
// (T.label, Direction.OUT) followed by one, or either of them in parentheses
// ((T.label), (OUT)).
bool Parser::startsMapEntry() const {
  Lexer peek = lexer_;
  Token at = current_;
  const bool parenthesised = at.kind == TokenKind::kOpenParen;
  if (parenthesised) at = peek.nextToken();
  if (at.kind != TokenKind::kStringLiteral && at.kind != TokenKind::kIdentifier) return false;
  Token next = peek.nextToken();
  if (at.kind == TokenKind::kIdentifier && isEnumTypeName(at.text) &&
      next.kind == TokenKind::kDot) {
    if (peek.nextToken().kind != TokenKind::kIdentifier) return false;
    next = peek.nextToken();
  }
  if (parenthesised) {
    if (next.kind != TokenKind::kCloseParen) return false;
    next = peek.nextToken();
  }
  return next.kind == TokenKind::kColon;
}

// Reads the key startsMapEntry found, leaving the colon current.
Result<std::string> Parser::mapKeyText() {
  const bool parenthesised = current_.kind == TokenKind::kOpenParen;
  if (parenthesised) advance();
  std::string key;
  if (current_.kind == TokenKind::kStringLiteral) {
    auto text = stringLiteral(current_);
    if (!text) return fail(text.error());
    key = std::move(*text);
    advance();
  } else {
    std::string_view first = current_.text;
    advance();
    if (current_.kind != TokenKind::kDot) {
      key = enumKeyText("", first);
    } else {
      advance();
      if (!isEnumMember(first, current_.text)) return fail(unknownEnumMember(first, current_.text));
      key = enumKeyText(first, current_.text);
      advance();
    }
  }
  if (parenthesised) {
    if (current_.kind != TokenKind::kCloseParen) return fail(wrongToken(current_));
    advance();
  }
  return key;
}

Result<values::GremlinValue> Parser::parseBracket(int depth) {
  advance();  // past '['
  if (current_.kind == TokenKind::kCloseBracket) {
    advance();
    return values::GremlinValue::ofList({});
  }
  if (current_.kind == TokenKind::kColon) {
    advance();
    if (current_.kind != TokenKind::kCloseBracket) return fail(wrongToken(current_));
    advance();
    return values::GremlinValue(values::ValueMap{});
  }

  const bool isMap = startsMapEntry();

  if (!isMap) {
    std::vector<values::GremlinValue> items;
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
        return values::GremlinValue::ofList(std::move(items));
      }
      return fail(wrongToken(current_));
    }
  }

  values::ValueMap map;
  while (true) {
    if (!startsMapEntry()) return fail(wrongToken(current_));
    auto key = mapKeyText();
    if (!key) return fail(key.error());
    if (current_.kind != TokenKind::kColon) return fail(wrongToken(current_));
    advance();
    auto value = parseArgumentAt(depth + 1);
    if (!value) return fail(value.error());
    map.insert(std::move(*key), std::move(*value));
    if (current_.kind == TokenKind::kComma) {
      advance();
      continue;
    }
    if (current_.kind == TokenKind::kCloseBracket) {
      advance();
      return values::GremlinValue(std::move(map));
    }
    return fail(wrongToken(current_));
  }
}

Result<values::Bytecode> parseGremlin(std::string_view script, const values::ValueMap* bindings) {
  Parser parser(script, bindings);
  return parser.parseGremlinScript();
}

}  // namespace korvane::gremlin
