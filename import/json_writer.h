#pragma once
// The JSON text the GraphSON export writes: doubles and stored property values as
// typed GraphSON (strings are written by appendJsonString, base/json_text.h).

#include <string>
#include <string_view>

#include "engine/storage/property_value.h"

namespace korvane::import {

// A double as the GraphSON "@value" of a g:Double: the shortest JSON number that
// reads back as the same double, always with a fraction or an exponent (so 1 is
// "1.0" and -0 is "-0.0"); NaN and the infinities, which JSON numbers cannot hold, as
// the strings "NaN", "Infinity" and "-Infinity", which the GraphSON import reads back.
void writeGraphsonDouble(std::string& out, double value);

// {"@type":"g:Double","@value":...}
void writeTypedDouble(std::string& out, double value);

// A stored value: null; texts (and symbolic bytes) as JSON strings; integers and
// longs as g:Int64; floats and doubles as g:Double; booleans as true or false; vertex
// and edge ids as g:Int64 with the unsigned value.
void writeGraphsonValue(std::string& out, const storage::PropertyValue& value);

}  // namespace korvane::import
