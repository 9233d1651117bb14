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
// containingIgnoreCase tests texts after folding both (base/case_fold.h). Predicates
// an index does not answer (neq, within, ...) match nothing.
bool propertyMatches(const PropertyValue& stored, PredicateKind predicate,
                     const PropertyValue& value, const PropertyValue* upper);

// Whether `order` (a value against the predicate's value) satisfies a comparison
// predicate; `belowUpper()` tells whether the value lies below the upper bound of
// inside and between. Other predicates match nothing.
template <class BelowUpper>
bool orderSatisfies(PredicateKind predicate, std::partial_ordering order, BelowUpper belowUpper) {
  switch (predicate) {
    case PredicateKind::kEq: return order == 0;
    case PredicateKind::kGt: return order > 0;
    case PredicateKind::kGte: return order >= 0;
    case PredicateKind::kLt: return order < 0;
    case PredicateKind::kLte: return order <= 0;
    case PredicateKind::kInside: return order > 0 && belowUpper();
    case PredicateKind::kBetween: return order >= 0 && belowUpper();
    default: return false;
  }
}

}  // namespace korvane::storage
