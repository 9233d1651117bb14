// Conversion steps: asBool and asNumber. Null goes on as null; a value of a kind the
// step cannot convert, or a text that spells no boolean or number, is an error, as in
// Gremlin. asNumber takes the number type to convert to (GType.INT, N.long, ...).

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

#include "base/ascii_digit.h"
#include "base/error_detail.h"
#include "base/exact_order.h"
#include "base/str_cat.h"
#include "engine/exec/gremlin_type_names.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/text_steps.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;

namespace {

bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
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
    while (i < text.size() && isAsciiDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

// The decimal form that from_chars reads.
bool isDecimalFloat(std::string_view text) { return isFloatForm(text, isAsciiDigit, 'e'); }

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
  if (text.empty() || !isAsciiDigit(text[0])) return std::nullopt;
  auto digits = withoutUnderscores(text, isAsciiDigit);
  if (!digits) return std::nullopt;
  for (char c : *digits) {
    if (!isAsciiDigit(c)) return std::nullopt;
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
  auto body = withoutUnderscores(text, isAsciiDigit);
  if (!body || !isDecimalFloat(*body)) return std::nullopt;
  return sign * readChecked(*body, std::chars_format::general);
}

namespace {

// The number type asNumber's argument names: GType.INT and N.int_ arrive as the
// texts "INT" and "int_".
enum class NumberType : std::uint8_t { kAny, kByte, kShort, kInt, kLong, kDouble };

Result<NumberType> numberTypeOf(const values::Step& step) {
  if (step.args.empty()) return NumberType::kAny;
  std::string name;
  if (const auto* text = step.args[0].getIf<ValueKind::kString>()) {
    name = *text;
  } else if (const auto* call = step.args[0].getIf<ValueKind::kPredicate>();
             call != nullptr && call->args.empty()) {
    name = call->name;
  } else {
    setErrorDetail("asNumber() takes a numeric type token (N.int, N.long, ...)");
    return fail(Error::UnsupportedGremlinArgument);
  }
  const std::string written = name;
  for (char& c : name) c = lower(c);
  if (!name.empty() && name.back() == '_') name.pop_back();
  if (name == "byte") return NumberType::kByte;
  if (name == "short") return NumberType::kShort;
  if (name == "int" || name == "integer") return NumberType::kInt;
  if (name == "long" || name == "bigint" || name == "biginteger") return NumberType::kLong;
  if (name == "double" || name == "float" || name == "bigdecimal") return NumberType::kDouble;
  setErrorDetail(strCat("asNumber() requires a numeric type token, got ", written));
  return fail(Error::UnsupportedGremlinArgument);
}

Result<GremlinValue> overflow(const GremlinValue& value, NumberType type) {
  static constexpr std::string_view kNames[] = {"Number",  "Byte", "Short",
                                                "Integer", "Long", "Double"};
  setErrorDetail(strCat("Can't convert number of type ", gremlinSimpleClassName(value), " to ",
                        kNames[static_cast<std::size_t>(type)], " due to overflow."));
  return fail(Error::Overflow);
}

// `value` (an int, long or double) as `type`: integers in range, doubles cut toward
// zero; Overflow outside the type's range or for NaN and the infinities.
Result<GremlinValue> convertNumber(const GremlinValue& value, NumberType type) {
  if (type == NumberType::kAny) return value;
  if (type == NumberType::kDouble) {
    if (value.is(ValueKind::kInt)) return GremlinValue::ofDouble(value.asInt());
    if (value.is(ValueKind::kLong))
      return GremlinValue::ofDouble(static_cast<double>(value.asLong()));
    return value;
  }
  std::int64_t whole = 0;
  if (value.is(ValueKind::kDouble)) {
    const double cut = std::trunc(value.asDouble());
    if (!wholeDoubleFitsInt64(cut)) {
      return overflow(value, type);
    }
    whole = static_cast<std::int64_t>(cut);
  } else {
    whole = value.is(ValueKind::kInt) ? value.asInt() : value.asLong();
  }
  std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::int64_t high = std::numeric_limits<std::int64_t>::max();
  if (type == NumberType::kByte) low = -128, high = 127;
  if (type == NumberType::kShort) low = -32768, high = 32767;
  if (type == NumberType::kInt) {
    low = std::numeric_limits<std::int32_t>::min();
    high = std::numeric_limits<std::int32_t>::max();
  }
  if (whole < low || whole > high) return overflow(value, type);
  if (type == NumberType::kLong) return GremlinValue::ofLong(whole);
  return GremlinValue::ofInt(static_cast<std::int32_t>(whole));
}

}  // namespace

Result<void> asBoolStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  switch (value.kind()) {
    case ValueKind::kInt: return continueWith(call, GremlinValue::ofBool(value.asInt() != 0));
    case ValueKind::kLong: return continueWith(call, GremlinValue::ofBool(value.asLong() != 0));
    // Both zeros and NaN are false, as Gremlin reads them.
    case ValueKind::kDouble: {
      const double number = value.asDouble();
      return continueWith(call, GremlinValue::ofBool(number != 0.0 && !std::isnan(number)));
    }
    case ValueKind::kBoolean: return passUnchanged(call);
    case ValueKind::kString: {
      const std::string& text = value.asString();
      if (equalsIgnoringCase(text, "true")) return continueWith(call, GremlinValue::ofBool(true));
      if (equalsIgnoringCase(text, "false")) return continueWith(call, GremlinValue::ofBool(false));
      setErrorDetail(strCat("Can't parse ", text, " as Boolean."));
      return fail(Error::InvalidType);
    }
    case ValueKind::kNullVal: setErrorDetail("Can't parse null as Boolean."); break;
    default: setErrorDetail(strCat("Can't parse ", gremlinClassName(value), " as Boolean.")); break;
  }
  return fail(Error::InvalidType);
}

Result<void> asNumberStep(StepCall& call) {
  auto type = numberTypeOf(call.step);
  if (!type) return fail(type.error());
  const GremlinValue& value = call.popped.traverser.value;
  std::optional<GremlinValue> number;
  switch (value.kind()) {
    // A null stays null, whatever the type asked for.
    case ValueKind::kNullVal: return passUnchanged(call);
    // A date is its milliseconds since the epoch, so asDate() and asNumber() undo
    // each other.
    case ValueKind::kDate: number = GremlinValue::ofLong(value.dateMillis()); break;
    case ValueKind::kInt:
    case ValueKind::kLong:
    case ValueKind::kDouble: number = value; break;
    case ValueKind::kString: {
      const std::string& text = value.asString();
      if (auto integer = parseIntegerText(text)) {
        const bool fits = *integer >= std::numeric_limits<std::int32_t>::min() &&
                          *integer <= std::numeric_limits<std::int32_t>::max();
        number = fits ? GremlinValue::ofInt(static_cast<std::int32_t>(*integer))
                      : GremlinValue::ofLong(*integer);
      } else if (auto real = parseFloatText(text)) {
        number = GremlinValue::ofDouble(*real);
      } else {
        setErrorDetail(strCat("Can't parse string '", text, "' as number."));
        return fail(Error::InvalidType);
      }
      break;
    }
    // A boolean is no number to Gremlin, nor is a collection or an element.
    default:
      setErrorDetail(strCat("Can't parse type ", gremlinSimpleClassName(value), " as number."));
      return fail(Error::InvalidType);
  }
  auto converted = convertNumber(*number, *type);
  if (!converted) return fail(converted.error());
  return continueWith(call, std::move(*converted));
}

}  // namespace korvane::exec::steps
