#pragma once
// The planner's operator kinds. The number is stored in five bits.

#include <cstdint>
#include <iterator>
#include <string_view>

namespace korvane::gremlin {

enum class OperatorKind : std::uint8_t {
  kVertices = 0,
  kVerticesByLabel = 1,
  kHasLabel = 2,
  kPropertyEq = 3,
  kAdjacentOut = 4,
  kAdjacentIn = 5,
  kAdjacentBoth = 6,
  kDedup = 7,
  kIdentity = 8,
  kId = 9,
  kValues = 10,
  kValueMap = 11,
  kLimit = 12,
  kRange = 13,
  kOrder = 14,
  kBy = 15,
  kTopN = 16,
  kCount = 17,
  kSum = 18,
  kUnsupportedStep = 19,
  // has(key, predicate): a comparison (eq, gt, gte, lt, lte, inside, between). The
  // registry names has kPropertyEq; the plan takes this kind from the argument.
  kPropertyRange = 20,
  // The vertices themselves as the results, after a bounded top-n that no terminal
  // step follows (order().by(k).limit(n)). No step names it; the plan adds it.
  kElement = 21,
};

inline std::string_view operatorKindName(OperatorKind kind) {
  static constexpr std::string_view kNames[] = {"vertices",
                                                "vertices_by_label",
                                                "has_label",
                                                "property_eq",
                                                "adjacent_out",
                                                "adjacent_in",
                                                "adjacent_both",
                                                "dedup",
                                                "identity",
                                                "id",
                                                "values",
                                                "value_map",
                                                "limit",
                                                "range",
                                                "order",
                                                "by",
                                                "top_n",
                                                "count",
                                                "sum",
                                                "unsupported_step",
                                                "property_range",
                                                "element"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(OperatorKind::kElement) + 1);
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace korvane::gremlin
