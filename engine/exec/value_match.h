#pragma once
// Comparing traverser values the way branching and filtering steps do: element
// identity, the equality of option keys, and predicates over values that may be
// vertices or edges.

#include <optional>

#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// Both values are vertices, or both edges, with the same id.
bool sameElement(const values::GremlinValue& a, const values::GremlinValue& b);

// The number of a value: int, long and double by value, a boolean 1 or 0; none for
// every other kind.
std::optional<double> valueAsDouble(const values::GremlinValue& value);

// Equality of a choice value and an option key (and of match bindings): elements by
// kind and id, texts without their leading marker, booleans, nulls, integers exactly,
// other numbers as doubles.
bool optionKeyEquals(const values::GremlinValue& a, const values::GremlinValue& b);

// The predicate an argument is, when it is one (gt(3), within(...), not(eq(1)), a
// gt(3).and(lt(9)) chain); none for anything else, a step call such as not(out())
// included (and, or and not name both predicates and steps: they are predicates only
// around predicates).
std::optional<values::Predicate> valuePredicate(const values::GremlinValue& arg);

// Whether `value` satisfies `predicate`. Elements compare by identity under eq, neq,
// within and without; any other predicate on an element fails. Lists, sets, maps and
// paths compare by content under eq, neq, within and without (values::sameValue: a
// list equals the list of the same members in order, a set the set of the same
// members, a map the map of the same entries, a path the path of the same objects).
// Other values are compared in their stored form (matchesPredicate). A name that is
// no predicate fails.
bool valueMatches(const values::GremlinValue& value, const values::Predicate& predicate);

}  // namespace korvane::exec
