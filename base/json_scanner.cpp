#include "base/json_scanner.h"

#include <charconv>

#include "base/ascii_digit.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace korvane {

namespace {}  // namespace

void JsonScanner::skipWhitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

void JsonScanner::afterValue() {
  expect_ = open_.empty() ? Expect::kDocumentEnd : Expect::kCommaOrEnd;
}

Result<JsonToken> JsonScanner::next() {
  for (;;) {
    skipWhitespace();
    if (pos_ == text_.size()) {
      if (expect_ == Expect::kDocumentEnd) return JsonToken{JsonTokenKind::kEnd, {}};
      return fail(Error::UnexpectedEndOfInput);
    }
    const char c = text_[pos_];
    switch (expect_) {
      case Expect::kDocumentEnd: return fail(Error::SyntaxError);
      case Expect::kColon:
        if (c != ':') return fail(Error::SyntaxError);
        ++pos_;
        expect_ = Expect::kValue;
        continue;
      case Expect::kCommaOrEnd:
        if (c == ',') {
          ++pos_;
          expect_ = open_.back() == '{' ? Expect::kKey : Expect::kValue;
          continue;
        }
        if (c == '}' && open_.back() == '{') return close(JsonTokenKind::kObjectEnd);
        if (c == ']' && open_.back() == '[') return close(JsonTokenKind::kArrayEnd);
        return fail(Error::SyntaxError);
      case Expect::kKeyOrObjectEnd:
        if (c == '}') return close(JsonTokenKind::kObjectEnd);
        [[fallthrough]];
      case Expect::kKey: {
        if (c != '"') return fail(Error::SyntaxError);
        auto key = string();
        if (!key) return fail(key.error());
        expect_ = Expect::kColon;
        return JsonToken{JsonTokenKind::kKey, std::move(*key)};
      }
      case Expect::kValueOrArrayEnd:
        if (c == ']') return close(JsonTokenKind::kArrayEnd);
        [[fallthrough]];
      case Expect::kValue: return value(c);
    }
  }
}

Result<JsonToken> JsonScanner::value(char c) {
  switch (c) {
    case '{': return open(JsonTokenKind::kObjectBegin, '{');
    case '[': return open(JsonTokenKind::kArrayBegin, '[');
    case '"': {
      auto text = string();
      if (!text) return fail(text.error());
      afterValue();
      return JsonToken{JsonTokenKind::kString, std::move(*text)};
    }
    case 't': return literal("true", JsonTokenKind::kTrue);
    case 'f': return literal("false", JsonTokenKind::kFalse);
    case 'n': return literal("null", JsonTokenKind::kNull);
    default: break;
  }
  if (c != '-' && !isAsciiDigit(c)) return fail(Error::SyntaxError);
  auto text = number();
  if (!text) return fail(text.error());
  afterValue();
  return JsonToken{JsonTokenKind::kNumber, std::move(*text)};
}

Result<JsonToken> JsonScanner::open(JsonTokenKind kind, char bracket) {
  if (open_.size() >= maxDepth_) return fail(Error::NestingTooDeep);
  open_.push_back(bracket);
  ++pos_;
  expect_ = bracket == '{' ? Expect::kKeyOrObjectEnd : Expect::kValueOrArrayEnd;
  return JsonToken{kind, {}};
}

Result<JsonToken> JsonScanner::close(JsonTokenKind kind) {
  open_.pop_back();
  ++pos_;
  afterValue();
  return JsonToken{kind, {}};
}

Result<JsonToken> JsonScanner::literal(std::string_view word, JsonTokenKind kind) {
  for (char expected : word) {
    if (pos_ == text_.size()) return fail(Error::UnexpectedEndOfInput);
    if (text_[pos_] != expected) return fail(Error::SyntaxError);
    ++pos_;
  }
  afterValue();
  return JsonToken{kind, {}};
}

Result<std::uint32_t> JsonScanner::hex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == text_.size()) return fail(Error::UnexpectedEndOfInput);
    int digit = hexDigitValue(text_[pos_++]);
    if (digit < 0) return fail(Error::SyntaxError);
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

Result<std::uint32_t> JsonScanner::afterHighSurrogate(std::uint32_t high) {
  auto combined = [high](std::uint32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
  };
  auto isLow = [](std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  if (loneSurrogates_ == LoneSurrogates::kKeep) {
    // Only a whole escaped low surrogate pairs; whatever else follows is read as it
    // would be after any character.
    const std::size_t start = pos_;
    if (text_.substr(pos_).starts_with("\\u")) {
      pos_ += 2;
      auto low = hex4();
      if (low && isLow(*low)) return combined(*low);
    }
    pos_ = start;
    return high;
  }
  // A high surrogate is only whole with the low one that must follow.
  for (char expected : std::string_view("\\u")) {
    if (pos_ == text_.size()) return fail(Error::UnexpectedEndOfInput);
    if (text_[pos_++] != expected) return fail(Error::SyntaxError);
  }
  auto low = hex4();
  if (!low) return fail(low.error());
  if (!isLow(*low)) return fail(Error::SyntaxError);
  return combined(*low);
}

Result<std::string> JsonScanner::string() {
  ++pos_;  // the opening quotation mark
  std::string out;
  for (;;) {
    if (pos_ == text_.size()) return fail(Error::UnexpectedEndOfInput);
    const char c = text_[pos_++];
    if (c == '"') return out;
    if (static_cast<unsigned char>(c) < 0x20) return fail(Error::SyntaxError);
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (pos_ == text_.size()) return fail(Error::UnexpectedEndOfInput);
    const char escape = text_[pos_++];
    if (auto byte = jsonShortEscape(escape)) {
      out.push_back(*byte);
      continue;
    }
    if (escape != 'u') return fail(Error::SyntaxError);
    auto unit = hex4();
    if (!unit) return fail(unit.error());
    std::uint32_t codePoint = *unit;
    if (codePoint >= 0xDC00 && codePoint <= 0xDFFF && loneSurrogates_ == LoneSurrogates::kRefuse) {
      return fail(Error::SyntaxError);
    }
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      auto whole = afterHighSurrogate(codePoint);
      if (!whole) return fail(whole.error());
      codePoint = *whole;
    }
    appendUtf8(out, codePoint);
  }
}

Result<std::string> JsonScanner::number() {
  const std::size_t start = pos_;
  auto at = [&]() -> int { return pos_ < text_.size() ? text_[pos_] : -1; };
  // One or more digits; the text ending where one is required ends the input early.
  auto digits = [&]() -> Result<void> {
    if (at() < 0) return fail(Error::UnexpectedEndOfInput);
    if (!isAsciiDigit(static_cast<char>(at()))) return fail(Error::SyntaxError);
    while (at() >= 0 && isAsciiDigit(static_cast<char>(at()))) ++pos_;
    return {};
  };
  if (at() == '-') ++pos_;
  if (at() == '0') {
    ++pos_;
  } else {
    KORVANE_TRY_VOID(digits());
  }
  if (at() == '.') {
    ++pos_;
    KORVANE_TRY_VOID(digits());
  }
  if (at() == 'e' || at() == 'E') {
    ++pos_;
    if (at() == '+' || at() == '-') ++pos_;
    KORVANE_TRY_VOID(digits());
  }
  return std::string(text_.substr(start, pos_ - start));
}

bool parseJsonInteger(std::string_view text, std::int64_t& out) {
  if (text.find_first_of(".eE") != std::string_view::npos) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace korvane
