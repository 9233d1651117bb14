/*
 * Folds a stream of values into one sum, mean, maximum or minimum. Values enter through add,
 * directly or converted by addStored, each with a bulk that says how many times it counts, and
 * result reads the outcome at the end. A sum starts as an exact integer and moves to double at the
 * first double, a mean keeps its own total, and max and min keep the best value seen. taken_ is
 * shared by all four and tells an empty reduction from one that came to zero.
 */
#include "engine/exec/number_reducer.h"

#include <limits>

#include "base/checked_math.h"
#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/gremlin_type_names.h"
#include "engine/values/step.h"

namespace korvane::exec {

using values::GremlinValue;
using values::ValueKind;

// Gives one type in which Int, Long and Double can be compared. In double alone, 9007199254740993
// and 9007199254740992 would be equal; a long double with a 64-bit mantissa keeps them apart.
std::optional<long double> numericValue(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return static_cast<long double>(value.asInt());
    case ValueKind::kLong: return static_cast<long double>(value.asLong());
    case ValueKind::kDouble: return static_cast<long double>(value.asDouble());
    default: return std::nullopt;
  }
}

Result<void> NumberReducer::addInteger(std::int64_t value, Kind kind) {
  // Once a double has been seen, integers join the double total and integerTotal_ is no longer
  // used.
  if (kind_ == Kind::kDouble) {
    doubleTotal_ += static_cast<double>(value);
    return {};
  }
  auto total = checkedAdd(integerTotal_, value);
  if (!total) {
    // Only a sum reports it: mean keeps its own exact total, max and min compare.
    if (reduction_ == NumberReduction::kSum) return fail(total.error());
    return {};
  }
  integerTotal_ = *total;
  // The kind only widens: one Long makes the sum a Long, and later Ints do not turn it back.
  if (kind == Kind::kLong) kind_ = Kind::kLong;
  return {};
}

void NumberReducer::addDouble(double value) {
  if (kind_ != Kind::kDouble) {
    kind_ = Kind::kDouble;
    // Carries the integers summed so far over once: after 1 and 2, adding 0.5 starts from 3.0 and
    // gives 3.5.
    doubleTotal_ = static_cast<double>(integerTotal_);
  }
  doubleTotal_ += value;
}

void NumberReducer::offerExtreme(const GremlinValue& value, long double number) {
  // The comparison is strict, so the first of equal values stays: Int 3 followed by Double 3.0
  // keeps the Int. The value itself is stored beside its number so that the result has its
  // original type.
  const bool better =
      !best_ || (reduction_ == NumberReduction::kMax ? number > bestNumber_ : number < bestNumber_);
  if (!better) return;
  best_ = value;
  bestNumber_ = number;
}

// Max and min accept numbers, texts or dates, but not a mixture. The first value fixes the family
// and is stored in best_ right after joining, so best_ is filled whenever a later value clashes
// and the message needs its class.
Result<void> NumberReducer::joinFamily(Family family, const GremlinValue& value) {
  if (family_ != Family::kNone && family_ != family) {
    // Gremlin's words: the value taken first cannot compare itself with this one.
    setErrorDetail(strCat("class ", gremlinClassName(value), " cannot be cast to class ",
                          gremlinClassName(*best_)));
    return fail(Error::InvalidType);
  }
  family_ = family;
  return {};
}

Result<void> NumberReducer::offerOrdered(const GremlinValue& value, Family family) {
  KORVANE_TRY_VOID(joinFamily(family, value));
  // Counts one whatever the bulk, which is enough here because max and min use taken_ only to see
  // whether anything was taken.
  ++taken_;
  const bool wantMax = reduction_ == NumberReduction::kMax;
  bool better = !best_;
  if (!better && family == Family::kDate) {
    const std::int64_t at = value.dateMillis();
    better = wantMax ? at > best_->dateMillis() : at < best_->dateMillis();
  } else if (!better) {
    const std::string& text = value.asString();
    // Texts compare byte by byte, so "Z" comes before "a".
    better = wantMax ? text > best_->asString() : text < best_->asString();
  }
  if (better) best_ = value;
  return {};
}

// Texts and dates go to offerOrdered for max and min, but are errors for sum and mean. A null is
// skipped by all four, and max and min also pass over other kinds they cannot order, such as a
// boolean.
Result<void> NumberReducer::add(const GremlinValue& value, std::uint64_t bulk) {
  const bool extreme = reduction_ == NumberReduction::kMax || reduction_ == NumberReduction::kMin;
  if (extreme && value.is(ValueKind::kString)) return offerOrdered(value, Family::kText);
  if (extreme && value.is(ValueKind::kDate)) return offerOrdered(value, Family::kDate);
  auto number = numericValue(value);
  if (!number && !extreme && !value.is(ValueKind::kNullVal)) {
    // Gremlin's words: sum and mean take numbers, and a null is skipped.
    setErrorDetail(
        strCat("class ", gremlinClassName(value), " cannot be cast to class java.lang.Number"));
    return fail(Error::InvalidType);
  }
  if (!number || bulk == 0) return {};
  if (extreme) KORVANE_TRY_VOID(joinFamily(Family::kNumber, value));
  auto taken = checkedAdd<std::uint64_t>(taken_, bulk);
  if (!taken) return fail(taken.error());
  taken_ = *taken;
  switch (reduction_) {
    case NumberReduction::kMax:
    case NumberReduction::kMin: offerExtreme(value, *number); return {};
    // Weights the value by its bulk, as taken_ does: 4 with bulk 3 and 8 with bulk 1 total 20 over
    // 4 values, so the mean is 5.
    case NumberReduction::kMean: meanTotal_ += *number * static_cast<long double>(bulk); return {};
    case NumberReduction::kSum: break;
  }
  const auto times = static_cast<std::int64_t>(bulk);
  // A bulk this large has no int64 form, so times must not be used before this test. Doubles can
  // still be scaled in floating point, while an integer sum fails with Overflow.
  if (bulk > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    if (value.is(ValueKind::kDouble)) {
      addDouble(value.asDouble() * static_cast<double>(bulk));
      return {};
    }
    return fail(Error::Overflow);
  }
  switch (value.kind()) {
    case ValueKind::kInt: {
      // Scaled in 64 bits, so an Int of 2000000000 with bulk 2 gives 4000000000 and does not
      // overflow here; result later picks a type wide enough for it.
      auto scaled = checkedMul<std::int64_t>(value.asInt(), times);
      if (!scaled) return fail(scaled.error());
      return addInteger(*scaled, Kind::kInt);
    }
    case ValueKind::kLong: {
      auto scaled = checkedMul<std::int64_t>(value.asLong(), times);
      if (!scaled) return fail(scaled.error());
      return addInteger(*scaled, Kind::kLong);
    }
    // Only doubles are left here, since numericValue gave a number for just three kinds.
    default: addDouble(value.asDouble() * static_cast<double>(bulk)); return {};
  }
}

// Converts a stored property and passes it to add, so both entrances follow the same rules. Stored
// integers of either width become Long, so their sum is a Long even when it is small, and floats
// become Double.
Result<void> NumberReducer::addStored(const storage::PropertyValue& value, std::uint64_t bulk) {
  switch (value.kind()) {
    case storage::PropertyKind::kInteger:
    case storage::PropertyKind::kLong: return add(GremlinValue::ofLong(value.asInt()), bulk);
    case storage::PropertyKind::kFloat:
    case storage::PropertyKind::kDouble: return add(GremlinValue::ofDouble(value.asDouble()), bulk);
    case storage::PropertyKind::kString:
      return add(GremlinValue::ofString(std::string(values::skipTextMarker(value.bytes()))), bulk);
    case storage::PropertyKind::kBoolean: return add(GremlinValue::ofBool(value.asBool()), bulk);
    case storage::PropertyKind::kNull: return {};
    default: {
      // An element reference or a symbolic expression: no number either.
      if (reduction_ != NumberReduction::kSum && reduction_ != NumberReduction::kMean) return {};
      const std::string_view kind = value.kind() == storage::PropertyKind::kVertexId ? "Vertex"
                                    : value.kind() == storage::PropertyKind::kEdgeId ? "Edge"
                                                                                     : "symbolic";
      setErrorDetail(strCat("class ", kind, " cannot be cast to class java.lang.Number"));
      return fail(Error::InvalidType);
    }
  }
}

std::optional<GremlinValue> NumberReducer::result() const {
  // Nothing taken gives none, so a sum of no values, or of nulls only, is not reported as 0.
  if (taken_ == 0) return std::nullopt;
  switch (reduction_) {
    case NumberReduction::kMax:
    case NumberReduction::kMin: return best_;
    case NumberReduction::kMean:
      return GremlinValue::ofDouble(
          static_cast<double>(meanTotal_ / static_cast<long double>(taken_)));
    case NumberReduction::kSum: break;
  }
  switch (kind_) {
    case Kind::kDouble: return GremlinValue::ofDouble(doubleTotal_);
    case Kind::kLong: return GremlinValue::ofLong(integerTotal_);
    case Kind::kInt:
      // A sum of Ints stays an Int while it fits: 2147483647 plus 1 comes back as the Long
      // 2147483648.
      if (integerTotal_ >= std::numeric_limits<std::int32_t>::min() &&
          integerTotal_ <= std::numeric_limits<std::int32_t>::max()) {
        return GremlinValue::ofInt(static_cast<std::int32_t>(integerTotal_));
      }
      return GremlinValue::ofLong(integerTotal_);
  }
  return std::nullopt;
}

// Runs one reducer over the members of a list or set. Any other value is reduced as a single
// member, so the sum of a plain 5 is 5. An empty collection gives none, and the first member that
// add refuses ends the reduction with its error.
Result<std::optional<GremlinValue>> reduceLocal(NumberReduction reduction,
                                                const GremlinValue& value) {
  NumberReducer reducer(reduction);
  const std::vector<GremlinValue>* members = nullptr;
  if (const auto* list = value.getIf<ValueKind::kList>()) members = &list->items;
  if (const auto* set = value.getIf<ValueKind::kSet>()) members = &set->items;
  if (members != nullptr) {
    for (const auto& member : *members) KORVANE_TRY_VOID(reducer.add(member));
  } else {
    KORVANE_TRY_VOID(reducer.add(value));
  }
  return reducer.result();
}

}  // namespace korvane::exec
