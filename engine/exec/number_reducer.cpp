#include "engine/exec/number_reducer.h"

#include <limits>

#include "base/checked_math.h"

namespace korvane::exec {

using query::GremlinValue;
using query::ValueKind;

std::optional<long double> numericValue(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return static_cast<long double>(value.asInt());
    case ValueKind::kLong: return static_cast<long double>(value.asLong());
    case ValueKind::kDouble: return static_cast<long double>(value.asDouble());
    default: return std::nullopt;
  }
}

Result<void> NumberReducer::addInteger(std::int64_t value, Kind kind) {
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
  if (kind == Kind::kLong) kind_ = Kind::kLong;
  return {};
}

void NumberReducer::addDouble(double value) {
  if (kind_ != Kind::kDouble) {
    kind_ = Kind::kDouble;
    doubleTotal_ = static_cast<double>(integerTotal_);
  }
  doubleTotal_ += value;
}

void NumberReducer::offerExtreme(const GremlinValue& value, long double number) {
  const bool better =
      !best_ || (reduction_ == NumberReduction::kMax ? number > bestNumber_ : number < bestNumber_);
  if (!better) return;
  best_ = value;
  bestNumber_ = number;
}

Result<void> NumberReducer::add(const GremlinValue& value) {
  auto number = numericValue(value);
  if (!number) return {};
  ++taken_;
  switch (reduction_) {
    case NumberReduction::kMax:
    case NumberReduction::kMin: offerExtreme(value, *number); return {};
    case NumberReduction::kMean: meanTotal_ += *number; return {};
    case NumberReduction::kSum: break;
  }
  switch (value.kind()) {
    case ValueKind::kInt: return addInteger(value.asInt(), Kind::kInt);
    case ValueKind::kLong: return addInteger(value.asLong(), Kind::kLong);
    default: addDouble(value.asDouble()); return {};
  }
}

Result<void> NumberReducer::addStored(const storage::PropertyValue& value) {
  switch (value.kind()) {
    case storage::PropertyKind::kInteger:
    case storage::PropertyKind::kLong: return add(GremlinValue::ofLong(value.asInt()));
    case storage::PropertyKind::kFloat:
    case storage::PropertyKind::kDouble: return add(GremlinValue::ofDouble(value.asDouble()));
    default: return {};
  }
}

std::optional<GremlinValue> NumberReducer::result() const {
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
      if (integerTotal_ >= std::numeric_limits<std::int32_t>::min() &&
          integerTotal_ <= std::numeric_limits<std::int32_t>::max()) {
        return GremlinValue::ofInt(static_cast<std::int32_t>(integerTotal_));
      }
      return GremlinValue::ofLong(integerTotal_);
  }
  return std::nullopt;
}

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
