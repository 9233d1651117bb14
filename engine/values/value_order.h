#pragma once
// The one order and the one identity of values, shared by every engine road (the
// interpreter's steps, the planner's top-n, the aggregate shortcuts and the identifier
// walks), so that a query's answer never depends on which road ran it.
//
// Order (compareValues) is a strict weak order over every value, Gremlin's
// orderability across kinds: null, then booleans (false first), then numbers (int,
// long and double by exact value; -0.0 equals 0.0; NaN after every other number and
// equal to NaN), then dates (by instant), then texts (unsigned bytes, a prefix first), uuids
// (bytes), vertices and edges (by id as a signed 64-bit number), properties (by key, then value),
// paths, sets and lists (member by member, the shorter first when one is a prefix of the other; a
// set's members taken in sorted order, since a set keeps none of its own), maps (entry by entry:
// key, then value), and last the kinds Gremlin has no order for (bytecode, symbolic, predicate,
// bulk set, traverser), equal within a kind.
//
// Identity (distinctKeyText): two values count as one (dedup, group keys, set
// members) exactly when their distinct key texts are equal, and then they compare
// equal. It is the key text below with a text marked as one (so the text "1" is not
// the number 1), with every NaN one value and -0.0 the value 0.0, as they compare, and
// with a set's members in sorted order.
// Hashing a value is hashing its distinct key text.
//
// Key text (valueToKeyText), also the text steps show a value by: `int` and `long` in
// decimal, `double` in the shortest plain decimal that reads back to the same double
// ("nan", "inf", a leading "-" for a set sign bit; so 3, 3L and 3.0 are one value),
// a string its bytes, a boolean "true"/"false", a date its ISO-8601 text in UTC
// (formatDateText: no number's text holds a ":"), a UUID its 8-4-4-4-12 lowercase
// hexadecimal digits, a vertex "v" and its id, an edge "e" and its id, a vertex property
// "vp" with its vertex's id and its key, an edge property "ep" with its key and value
// (Gremlin compares such a property by those two alone). Collections are keyed by their contents: a
// list "[k, k]", a set
// "{k, k}", a map "{"key": k}" (an empty map "{:}"), a path "path[k, k]", where each k
// is the key of a member with strings quoted. Every other kind (null included) is
// "null".

#include <cstddef>
#include <string>

#include "engine/values/gremlin_value.h"

namespace korvane::values {

// A negative number when `a` sorts before `b` ascending, 0 when they are equal,
// positive when after.
int compareValues(const GremlinValue& a, const GremlinValue& b);

// The shortest plain decimal text of a double, without exponent; "nan", "-nan",
// "inf" and "-inf".
std::string doubleText(double value);

std::string valueToKeyText(const GremlinValue& value);

// The identity of a value among keys of mixed kinds (group keys, dedup, set members).
std::string distinctKeyText(const GremlinValue& value);

// Whether `a` and `b` are one value (their distinct key texts are equal).
bool sameValue(const GremlinValue& a, const GremlinValue& b);

// A hash that agrees with sameValue.
std::size_t valueHash(const GremlinValue& value);

}  // namespace korvane::values
