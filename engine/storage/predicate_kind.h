#pragma once
// The comparison predicates by number. Index lookups in storage take the number;
// the query engine's front end maps the predicate names onto it
// (engine/gremlin/predicate_names.h). Numbers fit in five bits.

#include <cstdint>

namespace korvane::storage {

enum class PredicateKind : std::uint8_t {
  kEq = 0,
  kNeq = 1,
  kGt = 2,
  kGte = 3,
  kLt = 4,
  kLte = 5,
  kWithin = 6,
  kWithout = 7,
  kInside = 8,
  kOutside = 9,
  kBetween = 10,
  kStartingWith = 11,
  kEndingWith = 12,
  kContaining = 13,
  kNotStartingWith = 14,
  kNotEndingWith = 15,
  kNotContaining = 16,
  kAnd = 17,
  kOr = 18,
  kNot = 19,
  // containing after both sides are case-folded (base/case_fold.h).
  kContainingIgnoreCase = 20,
};

inline constexpr std::uint8_t kPredicateKindCount = 21;

}  // namespace korvane::storage
