#pragma once
// Stored property values in the NDJSON graph dump, written so that reading them
// back gives the same value and kind:
//
//   null_val                 null
//   string                   a JSON string of its bytes
//   integer, long            a signed decimal integer
//   float, double (finite)   plain decimal with a fraction: 3.0, 0.5, -0.0
//   float, double (other)    {"$double":"NaN"}, {"$double":"Infinity"},
//                            {"$double":"-Infinity"}
//   boolean                  true, false
//   vertex_id                {"$vertex_id":<id>}
//   edge_id                  {"$edge_id":<id>}
//   symbolic                 {"$symbolic":"<its stored bytes in base64>"}
//
// Reading is more liberal: a number with a fraction or exponent is a double, one
// without is an integer (text when it does not fit 64 bits), and null, arrays and
// objects other than the typed forms above are null_val.

#include <optional>
#include <string>

#include "base/json_value.h"
#include "engine/storage/property_value.h"

namespace korvane::exchange {

void appendNdjsonValue(std::string& out, const storage::PropertyValue& value);

// The stored value a JSON value stands for; none for a typed form whose payload is
// not of its kind ({"$vertex_id":"x"}).
std::optional<storage::PropertyValue> jsonToPropertyValue(const JsonValue& value);

// How the dump's records are read: a member name given twice takes its last value.
inline constexpr JsonReadRules kNdjsonReadRules{DuplicateMembers::kLastWins, 64, false};

// A JSON number written without fraction or exponent, whether or not it fits 64 bits.
bool isIntegerNumber(const JsonValue& value);

// A JSON number's text as a double, rounded as a reader of decimal text rounds it
// (beyond the range of doubles: an infinity or a zero).
double jsonNumberToDouble(const std::string& text);

}  // namespace korvane::exchange
