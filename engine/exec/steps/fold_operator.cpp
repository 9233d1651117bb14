/*
 * Combines a running result with one more value under an operator looked up by name. No state is
 * kept between calls: the caller passes each result back in as the next folded value.
 * applyFoldOperator picks the branch or helper for the operator, which checks the operand kinds
 * before it computes. A failure leaves its message in the error detail and returns an error code.
 * The folded value is taken by value, so a caller that moved it in no longer has it after a
 * failure.
 */
#include "engine/exec/steps/fold_operator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/gremlin_type_names.h"
#include "engine/exec/number_reducer.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;

// Scans a fixed table, so a new operator needs a row here as well as an enumerator and a case in
// applyFoldOperator.
std::optional<FoldOperator> foldOperatorByName(std::string_view name) {
  static constexpr std::pair<std::string_view, FoldOperator> kNames[] = {
      {"sum", FoldOperator::kSum},       {"sumLong", FoldOperator::kSumLong},
      {"minus", FoldOperator::kMinus},   {"mult", FoldOperator::kMult},
      {"div", FoldOperator::kDiv},       {"min", FoldOperator::kMin},
      {"max", FoldOperator::kMax},       {"and", FoldOperator::kAnd},
      {"or", FoldOperator::kOr},         {"addAll", FoldOperator::kAddAll},
      {"assign", FoldOperator::kAssign},
  };
  for (const auto& [text, op] : kNames) {
    if (text == name) return op;
  }
  return std::nullopt;
}

namespace {

// Gremlin's words for a value an operator cannot take: the class of the one that is
// not of the kind `wanted` names ("java.lang.Number").
Error cannotCast(const GremlinValue& a, const GremlinValue& b, bool aFits,
                 std::string_view wanted) {
  // When neither operand fits, aFits is false and the message names the class of a.
  setErrorDetail(
      strCat("class ", gremlinClassName(aFits ? b : a), " cannot be cast to class ", wanted));
  return Error::InvalidType;
}

Error longOverflow() {
  setErrorDetail("long overflow");
  return Error::Overflow;
}

bool isInteger(const GremlinValue& v) { return v.is(ValueKind::kInt) || v.is(ValueKind::kLong); }
bool isNumber(const GremlinValue& v) { return isInteger(v) || v.is(ValueKind::kDouble); }

// Call only after isInteger holds, because anything but an int is read as a long.
std::int64_t knownIntegerOf(const GremlinValue& v) {
  return v.is(ValueKind::kInt) ? v.asInt() : v.asLong();
}
// Needs a value that passed isNumber. A long beyond 2^53 may be rounded here.
double doubleOf(const GremlinValue& v) {
  if (v.is(ValueKind::kDouble)) return v.asDouble();
  return static_cast<double>(knownIntegerOf(v));
}

// An integer result in the kind of its operands: two ints stay an int while the
// result fits one.
GremlinValue integerResult(std::int64_t result, bool bothInts) {
  // Two ints 2147483647 and 1 sum to 2147483648, which no longer fits and becomes a long. With a
  // long among the operands even a small result stays a long.
  if (bothInts && result >= std::numeric_limits<std::int32_t>::min() &&
      result <= std::numeric_limits<std::int32_t>::max()) {
    return GremlinValue::ofInt(static_cast<std::int32_t>(result));
  }
  return GremlinValue::ofLong(result);
}

// Two integers are computed in 64 bits and narrowed afterwards; one double among the operands
// turns both into doubles. The default branches stand for kDiv, so an operator routed here without
// its own case would divide.
Result<GremlinValue> arithmetic(FoldOperator op, const GremlinValue& a, const GremlinValue& b) {
  if (!isNumber(a) || !isNumber(b)) return fail(cannotCast(a, b, isNumber(a), "java.lang.Number"));
  if (isInteger(a) && isInteger(b)) {
    const std::int64_t x = knownIntegerOf(a);
    const std::int64_t y = knownIntegerOf(b);
    const bool bothInts = a.is(ValueKind::kInt) && b.is(ValueKind::kInt);
    std::int64_t result = 0;
    bool overflow = false;
    switch (op) {
      case FoldOperator::kSum: overflow = __builtin_add_overflow(x, y, &result); break;
      case FoldOperator::kMinus: overflow = __builtin_sub_overflow(x, y, &result); break;
      case FoldOperator::kMult: overflow = __builtin_mul_overflow(x, y, &result); break;
      default:
        // Tested before the division because dividing an integer by zero is undefined in C++.
        if (y == 0) {
          setErrorDetail("/ by zero");
          return fail(Error::DivisionByZero);
        }
        // The one quotient that leaves the 64-bit range.
        if (x == std::numeric_limits<std::int64_t>::min() && y == -1) {
          return fail(longOverflow());
        }
        // The quotient is cut toward zero: -7 / 2 gives -3. The ints -2147483648 and -1 give
        // 2147483648, which integerResult returns as a long.
        result = x / y;
        break;
    }
    // The builtins store a wrapped result even when they report overflow, so the flag is checked
    // before the result is used.
    if (overflow) return fail(longOverflow());
    return integerResult(result, bothInts);
  }
  const double x = doubleOf(a);
  const double y = doubleOf(b);
  switch (op) {
    case FoldOperator::kSum: return GremlinValue::ofDouble(x + y);
    case FoldOperator::kMinus: return GremlinValue::ofDouble(x - y);
    case FoldOperator::kMult: return GremlinValue::ofDouble(x * y);
    // No zero check on doubles: 1.0 / 0 gives infinity rather than an error.
    default: return GremlinValue::ofDouble(x / y);
  }
}

// Returns one of the operands itself, not the number it was compared by, so its kind survives: the
// max of int 3 and double 3.5 is the double.
Result<GremlinValue> extreme(bool wantMax, GremlinValue a, const GremlinValue& b) {
  // Two dates compare by instant, as Gremlin compares any two Comparables of a kind.
  if (a.is(ValueKind::kDate) && b.is(ValueKind::kDate)) {
    const bool replace =
        wantMax ? b.dateMillis() > a.dateMillis() : b.dateMillis() < a.dateMillis();
    if (replace) return b;
    return a;
  }
  auto x = numericValue(a);
  auto y = numericValue(b);
  if (!x || !y) return fail(cannotCast(a, b, x.has_value(), "java.lang.Comparable"));
  // NaN never replaces a number taken before it.
  if (std::isnan(*y)) return a;
  // Comparisons with NaN are false, so without this line a NaN taken first would never be
  // replaced.
  if (std::isnan(*x)) return b;
  const bool replace = wantMax ? *y > *x : *y < *x;
  if (replace) return b;
  return a;
}

// The kind of folded decides the kind of the result: a list takes the members of a set and stays a
// list, and a set takes those of a list and stays a set.
Result<GremlinValue> addAll(GremlinValue folded, const GremlinValue& value) {
  if (auto* map = std::get_if<static_cast<std::size_t>(ValueKind::kMap)>(&folded.payload())) {
    const auto* other = value.getIf<ValueKind::kMap>();
    if (other == nullptr) return fail(cannotCast(folded, value, true, "java.util.Map"));
    for (const auto& [key, entry] : *other) map->insert(key, entry);
    return folded;
  }
  const std::vector<GremlinValue>* members = nullptr;
  if (const auto* list = value.getIf<ValueKind::kList>()) members = &list->items;
  if (const auto* set = value.getIf<ValueKind::kSet>()) members = &set->items;
  // The value is checked before folded, so when neither is a collection the message names the
  // value.
  if (members == nullptr) return fail(cannotCast(folded, value, true, "java.util.Collection"));
  if (auto* list = std::get_if<static_cast<std::size_t>(ValueKind::kList)>(&folded.payload())) {
    list->items.insert(list->items.end(), members->begin(), members->end());
    return folded;
  }
  if (auto* set = std::get_if<static_cast<std::size_t>(ValueKind::kSet)>(&folded.payload())) {
    for (const auto& member : *members) {
      // The search also covers members added by this loop, so {1, 2} with the list [2, 3, 3]
      // becomes {1, 2, 3}. Each member costs a scan of the whole set.
      if (std::find(set->items.begin(), set->items.end(), member) == set->items.end()) {
        set->items.push_back(member);
      }
    }
    return folded;
  }
  return fail(cannotCast(folded, value, false, "java.util.Collection"));
}

}  // namespace

Result<GremlinValue> applyFoldOperator(FoldOperator op, GremlinValue folded,
                                       const GremlinValue& value) {
  switch (op) {
    case FoldOperator::kSum:
    case FoldOperator::kMinus:
    case FoldOperator::kMult:
    case FoldOperator::kDiv: return arithmetic(op, folded, value);
    case FoldOperator::kSumLong: {
      if (!isInteger(folded) || !isInteger(value)) {
        return fail(cannotCast(folded, value, isInteger(folded), "java.lang.Long"));
      }
      std::int64_t result = 0;
      if (__builtin_add_overflow(knownIntegerOf(folded), knownIntegerOf(value), &result)) {
        return fail(longOverflow());
      }
      // Stays a long even for two small ints, unlike kSum; a double operand was refused above.
      return GremlinValue::ofLong(result);
    }
    case FoldOperator::kMin: return extreme(false, std::move(folded), value);
    case FoldOperator::kMax: return extreme(true, std::move(folded), value);
    case FoldOperator::kAnd:
    case FoldOperator::kOr: {
      if (!folded.is(ValueKind::kBoolean) || !value.is(ValueKind::kBoolean)) {
        return fail(cannotCast(folded, value, folded.is(ValueKind::kBoolean), "java.lang.Boolean"));
      }
      const bool result = op == FoldOperator::kAnd ? folded.asBool() && value.asBool()
                                                   : folded.asBool() || value.asBool();
      return GremlinValue::ofBool(result);
    }
    case FoldOperator::kAddAll: return addAll(std::move(folded), value);
    case FoldOperator::kAssign: return value;
  }
  // Each enumerator returns from its case, so only a value outside the enum gets here.
  setErrorDetail("fold() knows no such operator");
  return fail(Error::InvalidType);
}

}  // namespace korvane::exec::steps
