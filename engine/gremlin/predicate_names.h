#pragma once
// The Gremlin names of the comparison predicates, the one table of them. A name maps
// to its kind number (storage::PredicateKind holds the same numbers): the short and
// the long Gremlin names, 0 "eq"/"equal", 1 "neq"/"notEqual", 2 "gt"/"greaterThan",
// 3 "gte"/"greaterThanEqual", 4 "lt"/"lessThan", 5 "lte"/"lessThanEqual",
// 6 "within", 7 "without", 8 "inside", 9 "outside", 10 "between", 11 "startingWith",
// 12 "endingWith", 13 "containing", 14 "notStartingWith", 15 "notEndingWith",
// 16 "notContaining", 17 "and", 18 "or", 19 "not", 20 "containingIgnoreCase" (our own:
// containing after both texts are case-folded). Names match exactly.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::gremlin {

inline constexpr std::uint8_t kPredicateKindCount = 21;

inline std::optional<std::uint8_t> predicateNumberByName(std::string_view name) {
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
      {"containingIgnoreCase", "containingIgnoreCase"},
  };
  static_assert(std::size(kNames) == kPredicateKindCount);
  for (std::uint8_t i = 0; i < kPredicateKindCount; ++i) {
    if (kNames[i].shortName == name || kNames[i].longName == name) return i;
  }
  return std::nullopt;
}

}  // namespace korvane::gremlin
