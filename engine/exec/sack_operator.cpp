#include "engine/exec/sack_operator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane::exec {

using values::GremlinValue;
using values::ValueKind;

namespace {

std::optional<double> numberOf(const GremlinValue& value) {
  switch (value.kind()) {
    case ValueKind::kInt: return value.asInt();
    case ValueKind::kLong: return static_cast<double>(value.asLong());
    case ValueKind::kDouble: return value.asDouble();
    case ValueKind::kBoolean: return value.asBool() ? 1.0 : 0.0;
    default: return std::nullopt;
  }
}

bool isIntegral(const GremlinValue& value) {
  return value.is(ValueKind::kInt) || value.is(ValueKind::kLong);
}

std::int64_t toLong(double value) {
  if (std::isnan(value)) return std::numeric_limits<std::int64_t>::min();
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

GremlinValue applySackOperator(const std::optional<GremlinValue>& current, std::string_view op,
                               const GremlinValue& operand) {
  if (!current || op == "assign") return operand;
  if (op == "and" || op == "or") {
    if (!current->is(ValueKind::kBoolean) || !operand.is(ValueKind::kBoolean)) return operand;
    if (op == "and") return current->asBool() ? operand : GremlinValue::ofBool(false);
    return current->asBool() ? GremlinValue::ofBool(true) : operand;
  }
  const auto c = numberOf(*current);
  const auto o = numberOf(operand);
  if (!c || !o) return operand;
  double result;
  if (op == "sum" || op == "sumLong") {
    result = *o + *c;
  } else if (op == "mult") {
    result = *o * *c;
  } else if (op == "min") {
    result = std::isnan(*o) ? *c : std::isnan(*c) ? *o : std::min(*o, *c);
  } else if (op == "max") {
    result = std::isnan(*o) ? *c : std::isnan(*c) ? *o : std::max(*o, *c);
  } else if (op == "minus") {
    result = *c - *o;
  } else if (op == "div") {
    result = *o == 0 ? *c : *c / *o;
  } else {
    result = *o;
  }
  const bool longResult = op == "sumLong" || (isIntegral(*current) && isIntegral(operand));
  if (longResult) {
    // Exact for integers: longs beyond 2^53 must not pass through a double.
    if (isIntegral(*current) && isIntegral(operand)) {
      const std::int64_t x = current->is(ValueKind::kInt) ? current->asInt() : current->asLong();
      const std::int64_t y = operand.is(ValueKind::kInt) ? operand.asInt() : operand.asLong();
      std::int64_t exact = 0;
      bool overflow = false;
      if (op == "sum" || op == "sumLong") {
        overflow = __builtin_add_overflow(y, x, &exact);
      } else if (op == "mult") {
        overflow = __builtin_mul_overflow(y, x, &exact);
      } else if (op == "minus") {
        overflow = __builtin_sub_overflow(x, y, &exact);
      } else if (op == "div") {
        overflow = y == -1 && x == std::numeric_limits<std::int64_t>::min();
        exact = y == 0 ? x : (overflow ? 0 : x / y);
      } else if (op == "min") {
        exact = std::min(x, y);
      } else if (op == "max") {
        exact = std::max(x, y);
      } else {
        exact = y;
      }
      if (!overflow) return GremlinValue::ofLong(exact);
    }
    return GremlinValue::ofLong(toLong(result));
  }
  return GremlinValue::ofDouble(result);
}

}  // namespace korvane::exec
