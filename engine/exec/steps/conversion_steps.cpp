// Conversion steps: asBool and asNumber. Both are total: a value they cannot convert
// goes on unchanged, and both ignore their arguments.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/text_steps.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using query::GremlinValue;
using query::ValueKind;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

// `text` without the underscores that stand between two digits of `digit`'s class;
// none when an underscore stands anywhere else.
template <class DigitTest>
std::optional<std::string> withoutUnderscores(std::string_view text, DigitTest digit) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') {
      out += text[i];
      continue;
    }
    // A run of underscores is fine between two digits.
    std::size_t j = i;
    while (j < text.size() && text[j] == '_') ++j;
    if (i == 0 || j == text.size() || !digit(text[i - 1]) || !digit(text[j])) return std::nullopt;
    i = j - 1;
  }
  return out;
}

// Mantissa digits (at least one), an optional point and fraction, an optional
// exponent marked by `exponentMark` (either case) with a sign and decimal digits.
bool isFloatForm(std::string_view text, bool (*isMantissaDigit)(char), char exponentMark) {
  std::size_t i = 0;
  std::size_t mantissaDigits = 0;
  while (i < text.size() && isMantissaDigit(text[i])) ++i, ++mantissaDigits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isMantissaDigit(text[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == exponentMark || text[i] == exponentMark - 'a' + 'A')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

// The decimal form that from_chars reads.
bool isDecimalFloat(std::string_view text) { return isFloatForm(text, isDigit, 'e'); }

// Hexadecimal digits with a binary exponent.
bool isHexFloat(std::string_view text) { return isFloatForm(text, isHexDigit, 'p'); }

// Reads an already checked number; a value beyond the double range rounds to the
// nearest double as strtod rounds it (an infinity, or zero).
double readChecked(const std::string& body, std::chars_format format) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, format);
  if (ec == std::errc::result_out_of_range) {
    std::string full = format == std::chars_format::hex ? "0x" + body : body;
    return std::strtod(full.c_str(), nullptr);
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parseIntegerText(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !isDigit(text[0])) return std::nullopt;
  auto digits = withoutUnderscores(text, isDigit);
  if (!digits) return std::nullopt;
  for (char c : *digits) {
    if (!isDigit(c)) return std::nullopt;
  }
  // Read with the sign so that the most negative value fits.
  std::string signedDigits = negative ? "-" + *digits : *digits;
  std::int64_t value = 0;
  auto [ptr, ec] =
      std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (ec != std::errc() || ptr != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

std::optional<double> parseFloatText(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equalsIgnoringCase(text, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    auto body = withoutUnderscores(text.substr(2), isHexDigit);
    if (!body || !isHexFloat(*body)) return std::nullopt;
    return sign * readChecked(*body, std::chars_format::hex);
  }
  auto body = withoutUnderscores(text, isDigit);
  if (!body || !isDecimalFloat(*body)) return std::nullopt;
  return sign * readChecked(*body, std::chars_format::general);
}

namespace {

Result<void> continueWith(StepCall& call, GremlinValue value) {
  query::Traverser& traverser = call.popped.traverser;
  traverser.value = std::move(value);
  return call.frame.push(std::move(traverser), call.index + 1);
}

Result<void> passUnchanged(StepCall& call) {
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

}  // namespace

Result<void> asBoolStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  switch (value.kind()) {
    case ValueKind::kInt: return continueWith(call, GremlinValue::ofBool(value.asInt() != 0));
    case ValueKind::kLong: return continueWith(call, GremlinValue::ofBool(value.asLong() != 0));
    // NaN is not zero, so it is true; both zeros are false.
    case ValueKind::kDouble:
      return continueWith(call, GremlinValue::ofBool(value.asDouble() != 0.0));
    case ValueKind::kString:
      return continueWith(call, GremlinValue::ofBool(equalsIgnoringCase(value.asString(), "true")));
    default: return passUnchanged(call);
  }
}

Result<void> asNumberStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  if (value.is(ValueKind::kBoolean)) {
    return continueWith(call, GremlinValue::ofLong(value.asBool() ? 1 : 0));
  }
  const auto* text = value.getIf<ValueKind::kString>();
  if (text == nullptr) return passUnchanged(call);
  if (auto integer = parseIntegerText(*text)) {
    return continueWith(call, GremlinValue::ofLong(*integer));
  }
  if (auto real = parseFloatText(*text)) return continueWith(call, GremlinValue::ofDouble(*real));
  return passUnchanged(call);
}

}  // namespace korvane::exec::steps
