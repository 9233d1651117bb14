/*
 * Parses JSON text into a JsonValue tree that keeps numbers as text. parseJsonValue takes the
 * first token from a JsonScanner, and build recursively pulls the rest of the value from the same
 * scanner, so the tokens must be consumed strictly in order. An error at any step is passed up and
 * the partly built value is dropped.
 */
#include "server/json_value.h"

#include <new>

#include "server/json_scanner.h"

namespace korvane::server {

namespace {

// Builds the value that begins with `token`; the scanner bounds the depth, so the
// recursion is bounded too.
Result<JsonValue> build(JsonScanner& scanner, JsonToken token) {
  JsonValue value;
  switch (token.kind) {
    case JsonTokenKind::kNull: value.kind = JsonValue::Kind::kNull; return value;
    case JsonTokenKind::kTrue: value.kind = JsonValue::Kind::kTrue; return value;
    case JsonTokenKind::kFalse: value.kind = JsonValue::Kind::kFalse; return value;
    case JsonTokenKind::kNumber:
    case JsonTokenKind::kString:
      value.kind = token.kind == JsonTokenKind::kNumber ? JsonValue::Kind::kNumber
                                                        : JsonValue::Kind::kString;
      value.text = std::move(token.text);
      return value;
    case JsonTokenKind::kArrayBegin:
    // For an object, keys[i] names items[i]; an array leaves `keys` empty. {"a":1,"b":[2]} gives
    // the keys a and b beside the number 1 and an array of one item.
    case JsonTokenKind::kObjectBegin: {
      const bool object = token.kind == JsonTokenKind::kObjectBegin;
      value.kind = object ? JsonValue::Kind::kObject : JsonValue::Kind::kArray;
      const JsonTokenKind end = object ? JsonTokenKind::kObjectEnd : JsonTokenKind::kArrayEnd;
      for (;;) {
        auto next = scanner.next();
        if (!next) return fail(next.error());
        if (next->kind == end) return value;
        if (object) {
          // Inside an object the scanner yields a member name before each value.
          value.keys.push_back(std::move(next->text));
          next = scanner.next();
          if (!next) return fail(next.error());
        }
        auto item = build(scanner, std::move(*next));
        if (!item) return fail(item.error());
        value.items.push_back(std::move(*item));
      }
    }
    // A closing token where a value must begin ends up here.
    default: return fail(Error::SyntaxError);
  }
}

}  // namespace

// Looks at the form only: 10 passes, 1.0 and 1e3 do not, and the size of the number is not
// checked.
bool JsonValue::isIntegerText() const {
  return kind == Kind::kNumber && text.find_first_of(".eE") == std::string::npos;
}

// Searches from the back, so a name stored twice yields its last value. A value without keys gives
// a null pointer.
const JsonValue* JsonValue::member(std::string_view key) const {
  for (std::size_t i = keys.size(); i > 0; --i) {
    if (keys[i - 1] == key) return &items[i - 1];
  }
  return nullptr;
}

Result<JsonValue> parseJsonValue(std::string_view text, std::size_t maxDepth) {
  try {
    JsonScanner scanner(text, maxDepth);
    auto first = scanner.next();
    if (!first) return fail(first.error());
    auto value = build(scanner, std::move(*first));
    if (!value) return fail(value.error());
    // Reads on past the value, so an error the scanner reports there fails the whole parse.
    auto end = scanner.next();
    if (!end) return fail(end.error());
    return value;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::server
