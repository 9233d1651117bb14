#include "engine/exec/steps/reducers.h"

#include <limits>

#include "base/checked_math.h"
#include "engine/exec/traverser.h"

namespace korvane::exec::steps {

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

Result<void> Reducer::emit(Frame& frame, std::optional<GremlinValue> value) {
  pending_ = false;
  std::uint64_t next = index_ + 1;
  if (!value) return {};
  return frame.push(query::newTraverser(std::move(*value)), next);
}

Result<void> CountReducer::release(Frame& frame) {
  std::uint64_t count = std::exchange(count_, 0);
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(Error::Overflow);
  }
  return emit(frame, GremlinValue::ofLong(static_cast<std::int64_t>(count)));
}

Result<void> SumReducer::addLong(std::int64_t value) {
  added_ = true;
  if (!integral_) {
    doubleTotal_ += static_cast<double>(value);
    return {};
  }
  auto total = checkedAdd(longTotal_, value);
  if (!total) return fail(total.error());
  longTotal_ = *total;
  return {};
}

void SumReducer::addDouble(double value) {
  added_ = true;
  if (integral_) {
    integral_ = false;
    doubleTotal_ = static_cast<double>(longTotal_);
  }
  doubleTotal_ += value;
}

Result<void> SumReducer::add(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return addLong(value.asInt());
    case ValueKind::kLong: return addLong(value.asLong());
    case ValueKind::kDouble: addDouble(value.asDouble()); return {};
    default: return {};
  }
}

Result<void> SumReducer::release(Frame& frame) {
  GremlinValue total =
      added_ && integral_ ? GremlinValue::ofLong(longTotal_) : GremlinValue::ofDouble(doubleTotal_);
  added_ = false;
  integral_ = true;
  longTotal_ = 0;
  doubleTotal_ = 0;
  return emit(frame, std::move(total));
}

void MeanReducer::add(const GremlinValue& value) {
  if (auto number = numericValue(value)) addNumber(static_cast<double>(*number));
}

Result<void> MeanReducer::release(Frame& frame) {
  double mean = count_ == 0 ? 0.0 : total_ / static_cast<double>(count_);
  total_ = 0;
  count_ = 0;
  return emit(frame, GremlinValue::ofDouble(mean));
}

template <bool kMax>
void ExtremeReducer<kMax>::add(const GremlinValue& value) {
  auto number = numericValue(value);
  if (!number) return;
  if (!best_) {
    best_ = value;
    return;
  }
  long double current = *numericValue(*best_);
  if (kMax ? *number > current : *number < current) best_ = value;
}

template <bool kMax>
Result<void> ExtremeReducer<kMax>::release(Frame& frame) {
  std::optional<GremlinValue> best = std::move(best_);
  best_.reset();
  return emit(frame, std::move(best));
}

template class ExtremeReducer<true>;
template class ExtremeReducer<false>;

Result<void> FoldReducer::release(Frame& frame) {
  std::vector<GremlinValue> values = std::move(values_);
  values_.clear();
  return emit(frame, GremlinValue::ofList(std::move(values)));
}

}  // namespace korvane::exec::steps
