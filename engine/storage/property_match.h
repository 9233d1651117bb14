#pragma once
// How stored property values are compared by lookups: one order and one matching rule
// for both layouts, for the index road and for the unindexed scan alike.
//
// An index row only names a candidate (index forms merge numbers into doubles and cut
// long texts), so every candidate is checked against its live value with these.

#include <compare>

#include "engine/storage/predicate_kind.h"
#include "engine/storage/property_value.h"

namespace korvane::storage {

// Numbers compare by exact value in any mix of integers and doubles (2^53 and
// 2^53 + 1 differ, 5 equals 5.0), NaN with nothing; null equals null; false < true;
// texts and symbolic values compare bytewise; vertex and edge ids as unsigned numbers.
// Other pairs are unordered.
std::partial_ordering comparePropertyValues(const PropertyValue& a, const PropertyValue& b);

// Whether a stored value satisfies a lookup: `value` is the predicate's value and
// `upper` the upper bound of inside and between (an absent one matches nothing).
// Predicates an index does not answer (neq, within, ...) match nothing.
bool propertyMatches(const PropertyValue& stored, PredicateKind predicate,
                     const PropertyValue& value, const PropertyValue* upper);

}  // namespace korvane::storage
