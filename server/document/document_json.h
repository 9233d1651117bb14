#pragma once
// How the document service reads and writes JSON (base/json_value.h holds the tree,
// the reader and the writer).
//
// Reading keeps what the stored form depends on: object members in their order, a
// member name given twice refused (DuplicateField, at any depth), integers as signed
// 64-bit numbers, and an integer outside that range kept as its text (a float beyond
// the double range is refused with Overflow). Nesting deeper than kMaxJsonDepth is
// refused with NestingTooDeep, so no reader or writer of a value recurses without
// bound. Other faults: SyntaxError (a text that is not UTF-8 included), or
// UnexpectedEndOfInput when the text ends early.
//
// Writing is compact (no blanks), members in their stored order, strings with the
// usual escapes and other bytes as they are, floats in their shortest round-trip
// form; a NaN or an infinity is written as a JSON string ("nan", "inf", "-inf"),
// never as a bare word.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"

namespace korvane::server::document {

inline constexpr std::size_t kMaxJsonDepth = 100;
inline constexpr JsonReadRules kDocumentReadRules{DuplicateMembers::kRefuse, kMaxJsonDepth, true,
                                                  true};
inline constexpr JsonWriteStyle kDocumentWriteStyle{JsonFloatForm::kRoundTrip, false, false};

// Reads exactly one JSON value; blanks may surround it, anything else after it is a
// SyntaxError.
Result<JsonValue> readDocumentJson(std::string_view text);

// Appends the compact text of `value`.
void writeDocumentJson(std::string& out, const JsonValue& value);
std::string documentJsonText(const JsonValue& value);
// Appends `text` as a JSON string, quotes included.
void writeJsonString(std::string& out, std::string_view text);

}  // namespace korvane::server::document
