#pragma once
// The JSON values of the document service: what a request line parses into, what a
// stored document is rebuilt as, and the compact text of a reply.
//
// Reading keeps what the stored form depends on: object members in their order, a
// member name given twice refused (DuplicateField, at any depth), integers as signed
// 64-bit numbers, and an integer outside that range kept as its text (a float beyond
// the double range is refused with Overflow). Nesting deeper than kMaxJsonDepth is
// refused with NestingTooDeep, so no reader or writer of a value recurses without
// bound. Other faults: SyntaxError, or UnexpectedEndOfInput when the text ends
// early.
//
// Writing is compact (no blanks), members in their stored order, strings with the
// usual escapes and other bytes as they are, floats in their shortest round-trip
// form; a NaN or an infinity is written as a JSON string ("nan", "inf", "-inf"),
// never as a bare word.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace korvane::server {

inline constexpr std::size_t kMaxJsonDepth = 100;

struct JsonMember;

class Json {
 public:
  enum class Kind : std::uint8_t {
    kNull,
    kBoolean,
    kInteger,
    kFloat,
    kNumberText,
    kString,
    kArray,
    kObject,
  };
  using Array = std::vector<Json>;
  using Object = std::vector<JsonMember>;
  // A number too large for the integer and float kinds, as it was written.
  struct NumberText {
    std::string text;
  };

  // The factories are defined below JsonMember: making or destroying a value needs
  // the complete member type.
  Json() = default;
  static Json null();
  static Json boolean(bool value);
  static Json integer(std::int64_t value);
  static Json number(double value);
  static Json numberText(std::string text);
  static Json string(std::string text);
  static Json array(Array items);
  static Json array();
  static Json object(Object members);
  static Json object();

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::kNull; }
  bool isBoolean() const { return kind() == Kind::kBoolean; }
  bool isInteger() const { return kind() == Kind::kInteger; }
  bool isFloat() const { return kind() == Kind::kFloat; }
  bool isString() const { return kind() == Kind::kString; }
  bool isArray() const { return kind() == Kind::kArray; }
  bool isObject() const { return kind() == Kind::kObject; }

  // Each accessor is valid only for its kind.
  bool asBoolean() const { return std::get<bool>(value_); }
  std::int64_t asInteger() const { return std::get<std::int64_t>(value_); }
  double asFloat() const { return std::get<double>(value_); }
  const std::string& asNumberText() const { return std::get<NumberText>(value_).text; }
  const std::string& asString() const { return std::get<std::string>(value_); }
  const Array& items() const { return std::get<Array>(value_); }
  Array& items() { return std::get<Array>(value_); }
  const Object& members() const { return std::get<Object>(value_); }
  Object& members() { return std::get<Object>(value_); }

  // Object members by name: the member's value, or nullptr.
  const Json* find(std::string_view name) const;
  Json* find(std::string_view name);
  // Replaces the value of an existing member in place, or appends the member.
  void put(std::string_view name, Json value);
  bool remove(std::string_view name);

 private:
  using Value = std::variant<std::monostate, bool, std::int64_t, double, NumberText, std::string,
                             Array, Object>;
  explicit Json(Value value);
  Value value_;
};

struct JsonMember {
  std::string name;
  Json value;
};

inline Json::Json(Value value) : value_(std::move(value)) {}
inline Json Json::null() { return Json(); }
inline Json Json::boolean(bool value) { return Json(Value(value)); }
inline Json Json::integer(std::int64_t value) { return Json(Value(value)); }
inline Json Json::number(double value) { return Json(Value(value)); }
inline Json Json::numberText(std::string text) { return Json(Value(NumberText{std::move(text)})); }
inline Json Json::string(std::string text) { return Json(Value(std::move(text))); }
inline Json Json::array(Array items) { return Json(Value(std::move(items))); }
inline Json Json::array() { return array(Array{}); }
inline Json Json::object() { return object(Object{}); }

// Reads exactly one JSON value; blanks may surround it, anything else after it is a
// SyntaxError.
Result<Json> parseJson(std::string_view text);

// Appends the compact text of `value`.
void writeJson(std::string& out, const Json& value);
std::string toJsonText(const Json& value);
// Appends `text` as a JSON string, quotes included.
void writeJsonString(std::string& out, std::string_view text);

}  // namespace korvane::server
