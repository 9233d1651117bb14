/*
 * Converts single property values between their stored form and JSON, in both directions. Values
 * that plain JSON cannot tell apart or express (non-finite doubles, element ids, symbolic bytes)
 * travel as an object with one reserved $ key, written by appendTyped and read back by typedValue.
 * Some kinds merge on the way: longs come back as integers and floats as doubles.
 * jsonNumberToDouble also serves the importer, for an edge's top-level weight.
 */
#include "exchange/ndjson_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/base64.h"
#include "base/json_text.h"

namespace korvane::exchange {

namespace {

using storage::PropertyKind;
using storage::PropertyValue;

constexpr std::string_view kDoubleKey = "$double";
constexpr std::string_view kVertexIdKey = "$vertex_id";
constexpr std::string_view kEdgeIdKey = "$edge_id";
constexpr std::string_view kSymbolicKey = "$symbolic";

// `jsonValue` must already be valid JSON, quotes included, as it is copied in unescaped: $edge_id
// with 12 gives {"$edge_id":12}.
void appendTyped(std::string& out, std::string_view key, std::string_view jsonValue) {
  out += "{\"";
  out += key;
  out += "\":";
  out += jsonValue;
  out += '}';
}

std::optional<std::uint64_t> idValue(const JsonValue& value) {
  // Works on the digits rather than asInteger, so ids above the signed 64-bit maximum, up to
  // 18446744073709551615, are accepted; one more fails in from_chars.
  if (!isIntegerNumber(value) || value.numberText().starts_with('-')) return std::nullopt;
  const std::string& text = value.numberText();
  std::uint64_t id = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, id);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return id;
}

std::optional<PropertyValue> typedValue(std::string_view key, const JsonValue& payload) {
  if (key == kDoubleKey) {
    if (payload.isNumber()) {
      return PropertyValue::ofDouble(jsonNumberToDouble(payload.numberText()));
    };
    if (!payload.isString()) return std::nullopt;
    if (payload.asString() == "NaN")
      return PropertyValue::ofDouble(std::numeric_limits<double>::quiet_NaN());
    if (payload.asString() == "Infinity") {
      return PropertyValue::ofDouble(std::numeric_limits<double>::infinity());
    }
    if (payload.asString() == "-Infinity") {
      return PropertyValue::ofDouble(-std::numeric_limits<double>::infinity());
    }
    return std::nullopt;
  }
  if (key == kVertexIdKey || key == kEdgeIdKey) {
    auto id = idValue(payload);
    if (!id) return std::nullopt;
    return key == kVertexIdKey ? PropertyValue::ofVertexId(*id) : PropertyValue::ofEdgeId(*id);
  }
  // Only $symbolic is left here, since the caller has checked the key with isTypedKey.
  if (!payload.isString()) return std::nullopt;
  auto bytes = base64Decode(payload.asString());
  if (!bytes) return std::nullopt;
  return PropertyValue::ofSymbolic(std::move(*bytes));
}

bool isTypedKey(std::string_view key) {
  return key == kDoubleKey || key == kVertexIdKey || key == kEdgeIdKey || key == kSymbolicKey;
}

}  // namespace

bool isIntegerNumber(const JsonValue& value) {
  if (value.isInteger()) return true;
  // A number held as text is whole if it has no point or exponent; 1e3 does not count, though its
  // value is whole.
  return value.isNumberText() && value.numberText().find_first_of(".eE") == std::string::npos;
}

double jsonNumberToDouble(const std::string& text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc()) return value;
  // from_chars leaves `value` untouched when the number is out of range, so strtod decides there:
  // 1e999 becomes infinity.
  return std::strtod(text.c_str(), nullptr);
}

void appendNdjsonValue(std::string& out, const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::kNull: out += "null"; return;
    case PropertyKind::kString: appendJsonString(out, value.bytes()); return;
    case PropertyKind::kInteger:
    case PropertyKind::kLong: out += std::to_string(value.asInt()); return;
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: {
      const double d = value.asDouble();
      if (std::isnan(d)) {
        appendTyped(out, kDoubleKey, "\"NaN\"");
      } else if (std::isinf(d)) {
        appendTyped(out, kDoubleKey, d > 0 ? "\"Infinity\"" : "\"-Infinity\"");
      } else {
        appendPlainDouble(out, d);
      }
      return;
    }
    case PropertyKind::kBoolean: out += value.asBool() ? "true" : "false"; return;
    case PropertyKind::kVertexId:
      appendTyped(out, kVertexIdKey, std::to_string(value.asId()));
      return;
    case PropertyKind::kEdgeId: appendTyped(out, kEdgeIdKey, std::to_string(value.asId())); return;
    case PropertyKind::kSymbolic: {
      std::string text;
      // Base64 carries arbitrary bytes intact, including those that are not valid text.
      appendJsonString(text, base64Encode(value.bytes()));
      appendTyped(out, kSymbolicKey, text);
      return;
    }
  }
}

std::optional<PropertyValue> jsonToPropertyValue(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kBoolean: return PropertyValue::ofBoolean(value.asBoolean());
    case JsonValue::Kind::kString: return PropertyValue::ofString(value.asString());
    case JsonValue::Kind::kInteger: return PropertyValue::ofInteger(value.asInteger());
    case JsonValue::Kind::kFloat:
      return PropertyValue::ofDouble(jsonNumberToDouble(value.numberText()));
    case JsonValue::Kind::kNumberText:
      if (!isIntegerNumber(value)) {
        return PropertyValue::ofDouble(jsonNumberToDouble(value.numberText()));
      }
      // Too large for 64 bits: kept as the text it was written as.
      return PropertyValue::ofString(value.numberText());
    case JsonValue::Kind::kObject: {
      const JsonValue::Object& members = value.members();
      // Exactly one member with a reserved name marks a typed value; {"$double":1,"x":2} is an
      // ordinary object and becomes null. An unusable payload gives none, which makes the importer
      // refuse the record, while null is a value that gets stored.
      if (members.size() == 1 && isTypedKey(members[0].name)) {
        return typedValue(members[0].name, members[0].value);
      }
      return PropertyValue::ofNull();
    }
    case JsonValue::Kind::kNull:
    case JsonValue::Kind::kArray: return PropertyValue::ofNull();
  }
  return PropertyValue::ofNull();
}

}  // namespace korvane::exchange
