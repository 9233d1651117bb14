#pragma once
// A JSON reader (RFC 8259) for the GraphSON and APOC lines: one document into a tree
// whose objects keep their members in file order. An integer literal beyond the
// signed 64-bit range is kept as its text, not rounded. String bytes of 0x80 and up
// are taken as they stand, so whatever the GraphSON export writes reads back byte for
// byte. Nesting is bounded.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvane::import {

struct JsonValue {
  enum class Kind { kNull, kBool, kInteger, kFloat, kNumberText, kString, kArray, kObject };

  // Declared here and defaulted in the source file: a member list holds pairs of this
  // still incomplete type, which some compilers cannot check inside the class.
  JsonValue();
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // kString, and the literal of kNumberText
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  bool is(Kind k) const { return kind == k; }
  // The first member called `name`, or nullptr (also for a value that is no object).
  const JsonValue* member(std::string_view name) const;
};

inline constexpr std::size_t kMaxJsonDepth = 128;

// Exactly one JSON value, with only blanks around it: MalformedJson otherwise,
// NestingTooDeep beyond kMaxJsonDepth levels.
Result<JsonValue> parseJson(std::string_view text);

}  // namespace korvane::import
