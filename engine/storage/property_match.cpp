#include "engine/storage/property_match.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/case_fold.h"
#include "base/exact_order.h"

namespace korvane::storage {

std::partial_ordering comparePropertyValues(const PropertyValue& a, const PropertyValue& b) {
  if (a.isNumber() && b.isNumber()) {
    if (a.isIntegral() && b.isIntegral()) return a.asInt() <=> b.asInt();
    if (a.isReal() && b.isReal()) return a.asDouble() <=> b.asDouble();
    if (a.isIntegral()) return compareIntegerToDouble(a.asInt(), b.asDouble());
    auto reversed = compareIntegerToDouble(b.asInt(), a.asDouble());
    if (reversed == std::partial_ordering::unordered) return reversed;
    return 0 <=> reversed;
  }
  if (a.isNull() && b.isNull()) return std::partial_ordering::equivalent;
  if (a.isId() && b.isId()) return a.asId() <=> b.asId();
  if (a.kind() == PropertyKind::kBoolean && b.kind() == PropertyKind::kBoolean) {
    return static_cast<int>(a.asBool()) <=> static_cast<int>(b.asBool());
  }
  if ((a.isText() && b.isText()) ||
      (a.kind() == PropertyKind::kSymbolic && b.kind() == PropertyKind::kSymbolic)) {
    return compareBytes(a.bytes(), b.bytes());
  }
  return std::partial_ordering::unordered;
}

bool propertyMatches(const PropertyValue& stored, PredicateKind predicate,
                     const PropertyValue& value, const PropertyValue* upper) {
  if (predicate == PredicateKind::kStartingWith) {
    return stored.isText() && value.isText() && stored.bytes().starts_with(value.bytes());
  }
  if (predicate == PredicateKind::kContainingIgnoreCase) {
    return stored.isText() && value.isText() &&
           foldedContains(stored.bytes(), foldCase(value.bytes()));
  }
  const auto order = comparePropertyValues(stored, value);
  if (order == std::partial_ordering::unordered) return false;
  auto belowUpper = [&] {
    return upper != nullptr && comparePropertyValues(stored, *upper) == std::partial_ordering::less;
  };
  return orderSatisfies(predicate, order, belowUpper);
}

}  // namespace korvane::storage
