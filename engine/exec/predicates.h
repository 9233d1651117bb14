#pragma once
// Predicates, property matching and limits: how the values written in a traversal
// are compared with stored property values.
//
// Comparisons work on the stored form (storage::PropertyValue). A traverser value is
// first turned into that form (propertyLookupKey, storedFormOf); a plain argument is
// compared with propertyEqualsValue, a predicate with matchesPredicate. Neither ever
// fails: kinds that do not meet are simply unequal, and every comparison involving
// NaN is false.
//
// Numbers compare by exact value across integers and doubles (2^53 + 1 and 2^53
// differ), the same order the property indexes keep, so an index scan and a filter
// over the same data agree.
//
// A date takes the stored form a date property has, its milliseconds since the epoch,
// so has('born', gt(datetime('2000-01-01'))) finds the dates that were stored and
// is(gt(datetime(...))) orders dates by instant.
//
// Stored texts may begin with the marker bytes 01 00 00 00; every comparison and
// conversion here removes it from each side first.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/predicate_kind.h"
#include "engine/storage/property_value.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::exec {

// The kind of a predicate name, compared exactly: the short and long Gremlin names
// ("gt", "greaterThan"), and the kind names themselves ("and_op", "or_op", "not_op").
std::optional<storage::PredicateKind> predicateByName(std::string_view name);

// A predicate argument as the parser hands it over: a `predicate` value (gt(3)), or
// a chain of predicates joined with and/or (gt(3).and(lt(9)), which arrives as a
// traversal), folded from the left into nested "and"/"or" predicates as Gremlin
// does. None for any other value, or a chain with a link that is not and/or.
std::optional<values::Predicate> predicateOf(const values::GremlinValue& value);

// predicateOf for an argument that a step takes as a predicate: a predicate (or one
// nested in and/or/not, or a link of a chain) whose name no predicate kind has fails
// with UnsupportedPredicate, so that regex(...) or typeOf(...) is refused rather than
// matching nothing. None for a value that is no predicate.
Result<std::optional<values::Predicate>> checkedPredicateOf(const values::GremlinValue& value);

// Whether `stored` satisfies the predicate `kind` with the predicate's arguments.
// Without arguments every kind is false. eq/neq use propertyEqualsValue; gt, gte,
// lt, lte need a stored number and a numeric first argument; within/without look
// through list arguments; inside, outside and between need two bounds (between
// excludes the upper); the text kinds need a stored text and a text first argument
// and ignore ASCII case (their negations are false, not true, when either side is
// no text); and/or/not take predicate arguments.
bool matchesPredicate(storage::PredicateKind kind, const storage::PropertyValue& stored,
                      std::span<const values::GremlinValue> args);

// matchesPredicate for a whole predicate value; false when its name has no kind.
bool matchesPredicateValue(const values::Predicate& predicate,
                           const storage::PropertyValue& stored);

// Stored value equals traverser value: null only null; texts byte for byte (case
// matters); numbers by exact value across integer and floating kinds; booleans;
// symbolic values by their stored bytes; stored vertex and edge ids never.
bool propertyEqualsValue(const storage::PropertyValue& stored, const values::GremlinValue& value);

// The stored form of a value for comparisons: int (widened), long and a date's
// milliseconds as integer, string as text, vertex and edge as their ids, boolean, double; null
// otherwise.
storage::PropertyValue propertyLookupKey(const values::GremlinValue& value);

// Whether a property index orders `value` (as propertyLookupKey stores it) exactly as
// a has step compares it: a number other than NaN or a text; for an equality a
// boolean too (false and true are two forms, no range an index keeps in order).
bool indexComparesExactly(const values::GremlinValue& value, bool equality);

// The same, except that elements have the null form: what `is` compares.
storage::PropertyValue storedFormOf(const values::GremlinValue& value);

// A stored value as a traverser value: null, a string without its marker, integers
// as `long`, floats as `double`, a boolean; a stored vertex id becomes that vertex
// (its label read through getVertex, whose errors pass, NotFound included). A
// stored edge id fails with NotImplemented; a symbolic value is read back from its
// stored form (symbolic_forms.h), whose errors pass.
Result<values::GremlinValue> propertyToValue(storage::GraphStore& graph, storage::Transaction txn,
                                             const storage::PropertyValue& stored);

// The window of a limit or range step: [low, high).
struct LimitBounds {
  std::int64_t low = 0;
  std::int64_t high = 0;
  friend bool operator==(const LimitBounds&, const LimitBounds&) = default;
};

// limit(n) with one number n > 0 gives {0, n}; range(lo, hi) with two numbers gives
// {lo, hi} when hi >= 0 and lo < hi. Doubles are truncated toward zero, a double
// beyond the 64-bit range counts as the nearest 64-bit bound, and NaN gives nothing.
// Every other shape gives nothing.
std::optional<LimitBounds> parseLimitRange(const gremlin::CompiledStep& step);

// The graph id a double names: finite, whole and of magnitude below 2^53, else
// ImpreciseGraphId. Negative ids come back as they are.
Result<std::int64_t> graphIdFromDouble(double x);

}  // namespace korvane::exec
