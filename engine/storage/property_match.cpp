#include "engine/storage/property_match.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/case_fold.h"

namespace korvane::storage {

namespace {

// An integer against a double, exactly: no rounding of the integer to a double.
std::partial_ordering compareIntegerDouble(std::int64_t i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return std::partial_ordering::less;
  if (d < -kTwo63) return std::partial_ordering::greater;
  const double whole = std::trunc(d);
  const auto wholeInt = static_cast<std::int64_t>(whole);
  if (i != wholeInt)
    return i < wholeInt ? std::partial_ordering::less : std::partial_ordering::greater;
  const double fraction = d - whole;
  if (fraction > 0) return std::partial_ordering::less;
  if (fraction < 0) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

std::partial_ordering compareBytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::partial_ordering::less
               : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
}

}  // namespace

std::partial_ordering comparePropertyValues(const PropertyValue& a, const PropertyValue& b) {
  if (a.isNumber() && b.isNumber()) {
    if (a.isIntegral() && b.isIntegral()) return a.asInt() <=> b.asInt();
    if (a.isReal() && b.isReal()) return a.asDouble() <=> b.asDouble();
    if (a.isIntegral()) return compareIntegerDouble(a.asInt(), b.asDouble());
    auto reversed = compareIntegerDouble(b.asInt(), a.asDouble());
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
