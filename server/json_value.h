#pragma once
// A parsed JSON text as a small tree, for readers that look at a whole record before
// they act on it. Members keep their order; strings keep their bytes (see
// json_scanner.h); numbers keep their text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane::server {

struct JsonValue {
  enum class Kind : std::uint8_t { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  // A string's bytes or a number's text.
  std::string text;
  // An object's member names, in order; `items` holds their values at the same
  // positions. An array's values are in `items` alone.
  std::vector<std::string> keys;
  std::vector<JsonValue> items;

  bool isObject() const { return kind == Kind::kObject; }
  bool isString() const { return kind == Kind::kString; }
  bool isNumber() const { return kind == Kind::kNumber; }
  // A number written without fraction or exponent.
  bool isIntegerText() const;
  // The value of the last member named `key`, or nullptr.
  const JsonValue* member(std::string_view key) const;
};

// The whole of `text` as one value. Errors are those of JsonScanner (SyntaxError,
// UnexpectedEndOfInput, NestingTooDeep beyond `maxDepth`) and OutOfMemory.
Result<JsonValue> parseJsonValue(std::string_view text, std::size_t maxDepth = 64);

}  // namespace korvane::server
