/*
 * Parses one JSON text into a tree of JsonValue by recursive descent. The parser keeps a single
 * position in the text: each method starts at the first byte of its construct and, on success,
 * leaves the position just behind it. Errors travel up as results and end the parse; the public
 * entry point also turns a failed allocation into one.
 */
#include "import/json_reader.h"

#include <charconv>
#include <new>

#include "base/json_text.h"
#include "base/utf8.h"

namespace korvane::import {

// Defaulted here, where JsonValue is a complete type, because it holds containers of further
// JsonValues.
JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue& other) = default;
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) = default;
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

// Searches in input order, so of two members with the same name the first is returned, though the
// parser keeps both. None for a value that is not an object.
const JsonValue* JsonValue::member(std::string_view name) const {
  if (kind != Kind::kObject) return nullptr;
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

namespace {

// Good for one text only: the position is never reset. The text is viewed, not copied, and has to
// outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<JsonValue> document() {
    JsonValue value;
    KORVANE_TRY_VOID(parseValue(value, 0));
    skipBlanks();
    // Only blanks may follow the value; without this test "1 2" or "truex" would pass as a
    // complete text.
    if (pos_ != text_.size()) return fail(Error::MalformedJson);
    return value;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Result<void> parseValue(JsonValue& out, std::size_t depth) {
    // Bounds the recursion, and with it the stack, for deeply nested input. The outermost value
    // has depth 0, and a scalar counts as a level just as an array or object does.
    if (depth >= kMaxJsonDepth) return fail(Error::NestingTooDeep);
    skipBlanks();
    if (pos_ >= text_.size()) return fail(Error::MalformedJson);
    switch (text_[pos_]) {
      case '{': return parseObject(out, depth);
      case '[': return parseArray(out, depth);
      case '"': out.kind = JsonValue::Kind::kString; return parseString(out.text);
      case 't':
        if (!literal("true")) return fail(Error::MalformedJson);
        out.kind = JsonValue::Kind::kBool;
        out.boolean = true;
        return {};
      case 'f':
        if (!literal("false")) return fail(Error::MalformedJson);
        out.kind = JsonValue::Kind::kBool;
        out.boolean = false;
        return {};
      case 'n':
        if (!literal("null")) return fail(Error::MalformedJson);
        out.kind = JsonValue::Kind::kNull;
        return {};
      // Any other byte is tried as a number, which fails when there is neither a minus nor a
      // digit.
      default: return parseNumber(out);
    }
  }

  Result<void> parseObject(JsonValue& out, std::size_t depth) {
    out.kind = JsonValue::Kind::kObject;
    ++pos_;
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      // Also reached after a comma, where a quote must follow, so a trailing comma as in {"a":1,}
      // is refused.
      skipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail(Error::MalformedJson);
      std::string key;
      KORVANE_TRY_VOID(parseString(key));
      skipBlanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return fail(Error::MalformedJson);
      ++pos_;
      out.members.emplace_back(std::move(key), JsonValue());
      // Parsed in place to avoid a copy. The reference holds because the nested call adds only to
      // the new value's own members, not to this list.
      KORVANE_TRY_VOID(parseValue(out.members.back().second, depth + 1));
      skipBlanks();
      if (pos_ >= text_.size()) return fail(Error::MalformedJson);
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == '}') {
        ++pos_;
        return {};
      }
      return fail(Error::MalformedJson);
    }
  }

  Result<void> parseArray(JsonValue& out, std::size_t depth) {
    out.kind = JsonValue::Kind::kArray;
    ++pos_;
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      // The item is added before it is parsed. After a comma this means that "[1,]" fails, as no
      // value can start with the closing bracket.
      out.items.emplace_back();
      KORVANE_TRY_VOID(parseValue(out.items.back(), depth + 1));
      skipBlanks();
      if (pos_ >= text_.size()) return fail(Error::MalformedJson);
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return fail(Error::MalformedJson);
    }
  }

  Result<std::uint32_t> hex4() {
    if (pos_ + 4 > text_.size()) return fail(Error::MalformedJson);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hexDigitValue(text_[pos_++]);
      if (digit < 0) return fail(Error::MalformedJson);
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // Appends the decoded text to `out` without clearing it, so callers pass an empty string. Needs
  // the position on the opening quote.
  Result<void> parseString(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= text_.size()) return fail(Error::MalformedJson);
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return {};
      }
      // JSON requires control characters to be escaped. The cast matters where char is signed:
      // bytes from 0x80 up would be negative there and be refused as well.
      if (static_cast<unsigned char>(c) < 0x20) return fail(Error::MalformedJson);
      if (c != '\\') {
        // Copy the run of plain bytes at once.
        std::size_t end = pos_;
        // Takes at least one byte, since the tests above have ruled out every stopping byte at the
        // start, so the outer loop always advances.
        while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
               static_cast<unsigned char>(text_[end]) >= 0x20) {
          ++end;
        }
        out.append(text_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      if (++pos_ >= text_.size()) return fail(Error::MalformedJson);
      const char letter = text_[pos_++];
      if (auto byte = jsonShortEscape(letter)) {
        out.push_back(*byte);
        continue;
      }
      if (letter != 'u') return fail(Error::MalformedJson);
      auto unit = hex4();
      if (!unit) return fail(unit.error());
      std::uint32_t cp = *unit;
      // A high surrogate followed by a low one is one code point; a lone one is
      // kept as it stands.
      if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
        // Remembered so that a second escape that is no low surrogate can be read again as a
        // character of its own, or be refused by the next turn of the loop.
        const std::size_t mark = pos_;
        pos_ += 2;
        auto low = hex4();
        if (low && *low >= 0xDC00 && *low < 0xE000) {
          // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        } else {
          pos_ = mark;
        }
      }
      appendUtf8(out, cp);
    }
  }

  // Checks the JSON grammar by hand before converting, because from_chars is more lenient, for
  // example about leading zeros.
  Result<void> parseNumber(JsonValue& out) {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    auto digits = [&] {
      std::size_t first = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - first;
    };
    const std::size_t intStart = pos_;
    const std::size_t intDigits = digits();
    if (intDigits == 0) return fail(Error::MalformedJson);
    // "0" and "0.5" pass, "01" and "-01" do not; intStart lies behind the sign so that both forms
    // are caught.
    if (intDigits > 1 && text_[intStart] == '0') return fail(Error::MalformedJson);
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) return fail(Error::MalformedJson);
      integral = false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digits() == 0) return fail(Error::MalformedJson);
      integral = false;
    }
    const std::string_view literal = text_.substr(start, pos_ - start);
    const char* first = literal.data();
    const char* last = literal.data() + literal.size();
    // Only a literal without point and exponent is an integer: 5 becomes kInteger, 5.0 and 5e0
    // become kFloat.
    if (integral) {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(first, last, value);
      if (ec == std::errc() && end == last) {
        out.kind = JsonValue::Kind::kInteger;
        out.integer = value;
        return {};
      }
      // The digits are sound but exceed 64 bits, as in 9223372036854775808; keeping the text
      // avoids rounding through a double.
      out.kind = JsonValue::Kind::kNumberText;
      out.text = std::string(literal);
      return {};
    }
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) {
      out.kind = JsonValue::Kind::kFloat;
      out.real = value;
      return {};
    }
    // Beyond the range of a double: the literal is kept.
    out.kind = JsonValue::Kind::kNumberText;
    out.text = std::string(literal);
    return {};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<JsonValue> parseJson(std::string_view text) {
  // The strings and containers of the tree report a failed allocation by throwing; it is caught
  // here so callers deal with results only. The partly built tree is freed as the stack unwinds.
  try {
    return Parser(text).document();
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::import
