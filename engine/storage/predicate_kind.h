#pragma once
// The comparison predicates by number. Index lookups in storage take the number;
// the query engine maps Gremlin predicate names onto it. Numbers fit in five bits.

#include <cstdint>
#include <optional>
#include <string_view>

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
};

// Both the short and the long Gremlin names ("gt" and "greaterThan").
inline std::optional<PredicateKind> predicateByName(std::string_view name) {
  struct Entry {
    std::string_view shortName;
    std::string_view longName;
  };
  static constexpr Entry kNames[] = {
      {"eq", "equal"},
      {"neq", "notEqual"},
      {"gt", "greaterThan"},
      {"gte", "greaterThanEqual"},
      {"lt", "lessThan"},
      {"lte", "lessThanEqual"},
      {"within", "within"},
      {"without", "without"},
      {"inside", "inside"},
      {"outside", "outside"},
      {"between", "between"},
      {"startingWith", "startingWith"},
      {"endingWith", "endingWith"},
      {"containing", "containing"},
      {"notStartingWith", "notStartingWith"},
      {"notEndingWith", "notEndingWith"},
      {"notContaining", "notContaining"},
      {"and", "and"},
      {"or", "or"},
      {"not", "not"},
  };
  for (std::uint8_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    if (kNames[i].shortName == name || kNames[i].longName == name) {
      return static_cast<PredicateKind>(i);
    }
  }
  return std::nullopt;
}

}  // namespace korvane::storage
